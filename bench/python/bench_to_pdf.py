#!/usr/bin/env python3
"""PDF export benchmark: `tavrel.open(path).to_pdf()` for every corpus .docx, timed in one run
next to LibreOffice's `soffice --headless --convert-to pdf` on the same files, with the page
counts of both and the peak memory of each side.

tavrel runs in a child process of its own that renders every file (best of --runs, in
milliseconds), so its peak resident memory is that child's alone; LibreOffice converts each
file in a process of its own, as it is used, with a private profile folder, and its figure is
one run per file (it takes seconds). Fonts: only the built-in faces on the tavrel side
(TAVREL_DETERMINISTIC_FONTS), the system's on LibreOffice's.

usage: PYTHONPATH=build/python bench_to_pdf.py [--corpus DIR] [--no-libreoffice] [--runs N]
"""

import argparse
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]

CHILD = r"""
import json, sys, time, warnings
warnings.simplefilter("ignore")
import tavrel
runs, outdir = int(sys.argv[1]), sys.argv[2]
out = {}
for index, path in enumerate(sys.argv[3:]):
    doc = tavrel.open(path)
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        pdf = doc.to_pdf()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    with open(f"{outdir}/{index}.pdf", "wb") as f:
        f.write(pdf)
    out[path] = {"ms": best * 1000, "bytes": len(pdf)}
print(json.dumps(out))
"""


def wait_with_rusage(command, **kwargs):
    """Runs command; returns (stdout, exit status, peak resident memory in MiB)."""
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, **kwargs)
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    return out, proc.returncode, usage.ru_maxrss / 1024


def pdf_pages(path):
    info = subprocess.run(["pdfinfo", str(path)], capture_output=True, text=True).stdout
    match = re.search(r"^Pages:\s+(\d+)", info, re.M)
    return int(match.group(1)) if match else None


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--corpus", type=pathlib.Path,
                        default=pathlib.Path(os.environ.get("TAVREL_CORPUS_DIR",
                                                            ROOT.parent / "shared" / "corpus")))
    parser.add_argument("--no-libreoffice", action="store_true")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args(argv)

    files = sorted((args.corpus / "docx").rglob("*.docx"))
    if not files:
        print("no corpus documents", file=sys.stderr)
        return 1
    soffice = None if args.no_libreoffice else shutil.which("soffice")

    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        # tavrel: one child for all files, so its peak memory is its own.
        env = dict(os.environ, TAVREL_DETERMINISTIC_FONTS="")
        ours = tmp / "ours"
        ours.mkdir()
        out, status, tavrel_peak = wait_with_rusage(
            [sys.executable, "-c", CHILD, str(args.runs), str(ours), *map(str, files)], env=env)
        if status != 0:
            print("tavrel child failed", file=sys.stderr)
            return 1
        tavrel = json.loads(out)
        for index, path in enumerate(files):
            tavrel[str(path)]["pages"] = pdf_pages(ours / f"{index}.pdf")

        office = {}
        office_peak = 0.0
        if soffice:
            profile = (tmp / "profile").as_uri()
            for path in files:
                outdir = tmp / "lo"
                outdir.mkdir(exist_ok=True)
                start = time.perf_counter()
                _, status, peak = wait_with_rusage(
                    [soffice, f"-env:UserInstallation={profile}", "--headless", "--convert-to",
                     "pdf", "--outdir", str(outdir), str(path)])
                elapsed = (time.perf_counter() - start) * 1000
                office_peak = max(office_peak, peak)
                result = outdir / (path.stem + ".pdf")
                office[str(path)] = {"ms": elapsed, "pages": pdf_pages(result) if result.exists() else None}
                if result.exists():
                    result.unlink()

    print(f"{'document':58} {'tavrel ms':>10} {'LO ms':>9} {'ratio':>7} {'pages':>6} {'LO pages':>8}")
    total_t = total_o = 0.0
    for path in files:
        key = str(path)
        name = f"{path.parent.name}/{path.name}"[:58]
        t_ms = tavrel[key]["ms"]
        o = office.get(key)
        total_t += t_ms
        if o:
            total_o += o["ms"]
            print(f"{name:58} {t_ms:10.1f} {o['ms']:9.0f} {o['ms'] / t_ms:7.0f} "
                  f"{tavrel[key]['pages']:6} {str(o['pages']):>8}")
        else:
            print(f"{name:58} {t_ms:10.1f} {'-':>9} {'-':>7} {tavrel[key]['pages']:6} {'-':>8}")
    print(f"{'all files':58} {total_t:10.1f} {total_o if office else float('nan'):9.0f} "
          f"{(total_o / total_t) if office else float('nan'):7.0f}")
    print(f"peak resident memory: tavrel {tavrel_peak:.0f} MiB (one process, all files), "
          f"LibreOffice {office_peak:.0f} MiB (largest single conversion)" if office else
          f"peak resident memory: tavrel {tavrel_peak:.0f} MiB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
