#!/usr/bin/env bash
# Builds tavrel and runs every test: the C++ tests (CTest), the Python tests (pytest), and the
# whole C++ suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
# Installs missing packages first. Build trees: build/ and build-asan/ (override with
# TAVREL_BUILD_DIR and TAVREL_ASAN_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${TAVREL_BUILD_DIR:-$root/build}
asan=${TAVREL_ASAN_DIR:-$root/build-asan}
jobs=$(nproc)

"$root/scripts/install-deps.sh"
# Test-only downloads (real OCR models, the ONNX Runtime oracle), cached outside the repository.
if [ -x "$root/scripts/fetch-test-data.sh" ]; then
  "$root/scripts/fetch-test-data.sh"
fi

status=0

echo "== build ($build)"
cmake -S "$root" -B "$build" -G Ninja -DTAVREL_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"
echo "== C++ tests"
ctest --test-dir "$build" -j "$jobs" --output-on-failure | tail -n 40 || status=1

if [ -d "$root/tests/python" ] && ls "$root"/tests/python/test_*.py >/dev/null 2>&1; then
  echo "== Python tests"
  rc=0
  TAVREL_BUILD_DIR="$build" PYTHONPATH="$build/python" \
    /usr/bin/python3 -m pytest -q "$root/tests/python" || rc=$?
  if [ "$rc" -ne 0 ] && [ "$rc" -ne 5 ]; then status=1; fi
fi

echo "== sanitizer build ($asan)"
cmake -S "$root" -B "$asan" -G Ninja -DTAVREL_WERROR=ON -DTAVREL_SANITIZE=ON \
  -DTAVREL_BUILD_PYTHON=OFF -DTAVREL_BUILD_BENCH=OFF >/dev/null
cmake --build "$asan" -j "$jobs"
echo "== C++ tests under sanitizers"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  TAVREL_UNDER_SANITIZER=1 \
  ctest --test-dir "$asan" -j "$jobs" --output-on-failure | tail -n 40 || status=1

exit "$status"
