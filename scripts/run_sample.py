#!/usr/bin/env python3
"""tavrel's main job on one .docx: prints its Markdown and writes the plain-text, Markdown and
HTML exports and the laid-out PDF beside it (NAME.txt, NAME.md, NAME.html, NAME.pdf), or into
--out. What the PDF shows only approximately is reported on standard error, once per kind.

usage: run_sample.py [--out DIR] [--quiet] FILE.docx
"""

import argparse
import pathlib
import sys
import warnings

import tavrel


def export(path, out_dir=None):
    """Opens the document and writes its four exports; returns (markdown, written paths,
    render warnings)."""
    path = pathlib.Path(path)
    doc = tavrel.open(path)
    exports = {".txt": doc.to_text(), ".md": doc.to_markdown(), ".html": doc.to_html()}
    target = pathlib.Path(out_dir) if out_dir is not None else path.parent
    target.mkdir(parents=True, exist_ok=True)
    written = []
    for suffix, text in exports.items():
        out = target / (path.stem + suffix)
        out.write_text(text + "\n" if text and not text.endswith("\n") else text,
                       encoding="utf-8")
        written.append(out)
    pdf = target / (path.stem + ".pdf")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        doc.save_pdf(pdf)
    written.append(pdf)
    return exports[".md"], written, [str(w.message) for w in caught]


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("docx", type=pathlib.Path)
    parser.add_argument("--out", type=pathlib.Path, default=None,
                        help="directory for the exports (default: beside the input)")
    parser.add_argument("--quiet", action="store_true", help="do not print the Markdown")
    args = parser.parse_args(argv)
    try:
        markdown, written, render_warnings = export(args.docx, args.out)
    except (OSError, tavrel.DocError) as error:
        print(f"{args.docx}: {error}", file=sys.stderr)
        return 1
    if not args.quiet:
        print(markdown)
        print()
    for warning in render_warnings:
        print(f"{args.docx}: {warning}", file=sys.stderr)
    for out in written:
        print(f"wrote {out}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
