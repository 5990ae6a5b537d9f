#!/usr/bin/env python3
"""Python-level benchmark of the main job: `tavrel.open(path).to_markdown()` for every corpus
.docx and for a generated large document, timed in one run next to `pandoc -f docx -t gfm` and
python-docx (opening the file and reading every paragraph's text) on the same files.

Each figure is the best of several runs, in milliseconds; the ratios are pandoc / tavrel and
python-docx / tavrel. tavrel and python-docx are timed inside this process; pandoc is a process
of its own, as it is used.

usage: PYTHONPATH=build/python bench_open_markdown.py [--corpus DIR] [--no-pandoc] [--runs N]
"""

import argparse
import io
import math
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

import tavrel

ROOT = pathlib.Path(__file__).resolve().parents[2]


# Enough of a package for pandoc and python-docx to accept it.
CONTENT_TYPES = (
    '<?xml version="1.0" encoding="UTF-8"?>'
    '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    '<Default Extension="xml" ContentType="application/xml"/>'
    '<Override PartName="/word/document.xml" ContentType="application/'
    'vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
PACKAGE_RELS = (
    '<?xml version="1.0" encoding="UTF-8"?>'
    '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
    'relationships/officeDocument" Target="word/document.xml"/></Relationships>')


def large_docx(path, paragraphs=50000, tables=500):
    """A document of `paragraphs` paragraphs with a 10 x 4 table after every 100th."""
    w = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
    body = io.StringIO()
    every = max(1, paragraphs // tables)
    for i in range(paragraphs):
        body.write(f'<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>Paragraph {i}:</w:t></w:r>'
                   f'<w:r><w:t xml:space="preserve"> the quick brown fox jumps over the lazy '
                   f'dog, again and again, line {i}.</w:t></w:r></w:p>')
        if i % every == every - 1:
            body.write("<w:tbl>")
            for row in range(10):
                body.write("<w:tr>" + "".join(
                    f"<w:tc><w:p><w:r><w:t>r{row}c{col}</w:t></w:r></w:p></w:tc>"
                    for col in range(4)) + "</w:tr>")
            body.write("</w:tbl>")
    document = f"<w:document {w}><w:body>{body.getvalue()}</w:body></w:document>"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", CONTENT_TYPES)
        z.writestr("_rels/.rels", PACKAGE_RELS)
        z.writestr("word/document.xml", document)


def best_of(runs, work):
    best = math.inf
    for _ in range(runs):
        start = time.perf_counter()
        work()
        best = min(best, time.perf_counter() - start)
    return best


def time_tavrel(path, runs):
    return best_of(runs, lambda: tavrel.open(path).to_markdown())


def time_python_docx(path, runs):
    try:
        import docx
    except ImportError:
        return None

    def work():
        document = docx.Document(str(path))
        [p.text for p in document.paragraphs]

    try:
        return best_of(runs, work)
    except Exception:  # noqa: BLE001 - python-docx refuses some real files
        return None


def time_pandoc(path, runs):
    command = ["pandoc", "-f", "docx", "-t", "gfm", "-o", os.devnull, str(path)]

    def work():
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    try:
        return best_of(runs, work)
    except subprocess.CalledProcessError:
        return None


def ms(value):
    return "-" if value is None else f"{value * 1e3:.2f}"


def ratio(other, ours):
    return "-" if other is None or not ours else f"{other / ours:.0f}x"


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--corpus", type=pathlib.Path,
                        default=pathlib.Path(os.environ.get(
                            "TAVREL_CORPUS_DIR", ROOT.parent / "shared" / "corpus")) / "docx")
    parser.add_argument("--no-pandoc", action="store_true")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args(argv)
    use_pandoc = not args.no_pandoc and shutil.which("pandoc") is not None

    with tempfile.TemporaryDirectory() as scratch:
        large = pathlib.Path(scratch) / "generated-large.docx"
        large_docx(large)
        files = sorted(args.corpus.rglob("*.docx")) + [large]

        # The dict view of the large document, for scale (not compared: the others have none).
        document = tavrel.open(large)
        body_time = best_of(2, lambda: (document.body(), document.sections()))

        print(f"{'file':<58} {'KB':>7} {'tavrel ms':>10} {'pandoc ms':>10} {'pydocx ms':>10}"
              f" {'pandoc/t':>9} {'pydocx/t':>9}")
        # Per comparison: tavrel's and the other's totals over the files both read.
        totals = {"pandoc": [0.0, 0.0], "pydocx": [0.0, 0.0]}
        logs = {"pandoc": [], "pydocx": []}
        for path in files:
            big = path == large
            ours = time_tavrel(path, 2 if big else args.runs)
            pandoc = time_pandoc(path, 1 if big else 2) if use_pandoc else None
            pydocx = time_python_docx(path, 1 if big else 3)
            name = path.name if big else str(path.relative_to(args.corpus))
            print(f"{name[-58:]:<58} {path.stat().st_size / 1024:>7.1f} {ms(ours):>10}"
                  f" {ms(pandoc):>10} {ms(pydocx):>10} {ratio(pandoc, ours):>9}"
                  f" {ratio(pydocx, ours):>9}", flush=True)
            for key, value in (("pandoc", pandoc), ("pydocx", pydocx)):
                if value is not None:
                    totals[key][0] += ours
                    totals[key][1] += value
                    logs[key].append(math.log(value / ours))

    print()
    print(f"dicts of {large.name}: body() + sections() {ms(body_time)} ms")
    for key, label in (("pandoc", "pandoc"), ("pydocx", "python-docx")):
        if logs[key]:
            ours, theirs = totals[key]
            mean = math.exp(sum(logs[key]) / len(logs[key]))
            print(f"{label}: {ms(theirs)} ms against tavrel's {ms(ours)} ms over the "
                  f"{len(logs[key])} files both read: {theirs / ours:.0f}x on the totals, "
                  f"{mean:.0f}x geometric mean per file")
    return 0


if __name__ == "__main__":
    sys.exit(main())
