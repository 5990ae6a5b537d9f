#!/usr/bin/env bash
# tavrel's main job on the bundled sample: installs missing packages, builds the Python module,
# writes the sample document (build/sample/sample.docx), prints its Markdown and writes its
# text, Markdown and HTML exports and its PDF (build/sample/sample.pdf) beside it. Build tree:
# build/ (override with TAVREL_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${TAVREL_BUILD_DIR:-$root/build}

"$root/scripts/install-deps.sh"

echo "== build ($build)" >&2
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j "$(nproc)" --target py-core >&2

sample="$build/sample/sample.docx"
mkdir -p "$(dirname "$sample")"
/usr/bin/python3 "$root/scripts/make_sample_docx.py" "$sample"
echo "== $sample" >&2
PYTHONPATH="$build/python" /usr/bin/python3 "$root/scripts/run_sample.py" "$sample"
