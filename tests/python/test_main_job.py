"""The main job (scripts/run_sample.py) on the bundled sample and on every real .docx of the
corpus: open, print the Markdown, write the text, Markdown and HTML exports and the PDF."""

import importlib.util
import os
import subprocess
import sys

import pytest

from conftest import BUILD, ROOT, corpus_docx

SCRIPTS = ROOT / "scripts"


def load_script(name):
    spec = importlib.util.spec_from_file_location(name, SCRIPTS / f"{name}.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


run_sample = load_script("run_sample")
make_sample = load_script("make_sample_docx")


def test_bundled_sample_end_to_end(tmp_path):
    sample = tmp_path / "sample.docx"
    env = dict(os.environ, PYTHONPATH=str(BUILD / "python"))
    subprocess.run([sys.executable, SCRIPTS / "make_sample_docx.py", sample], check=True)
    first = sample.read_bytes()
    subprocess.run([sys.executable, SCRIPTS / "make_sample_docx.py", sample], check=True)
    assert sample.read_bytes() == first  # the generator is deterministic

    out = subprocess.run([sys.executable, SCRIPTS / "run_sample.py", sample], env=env,
                         check=True, capture_output=True, text=True)
    markdown = (tmp_path / "sample.md").read_text(encoding="utf-8")
    assert out.stdout == markdown + "\n"
    assert markdown.startswith("# Quarterly field report\n")
    assert "| B \\| north | 3.0 | 17.5 |" in markdown
    assert '<td rowspan="2">1</td>' in markdown  # merged cells fall back to an HTML table
    assert "中文段落" in markdown
    assert (tmp_path / "sample.txt").read_text(encoding="utf-8").startswith("Quarterly field report")
    assert (tmp_path / "sample.html").read_text(encoding="utf-8").startswith(
        "<h1>Quarterly field report</h1>")
    pdf = (tmp_path / "sample.pdf").read_bytes()
    assert pdf.startswith(b"%PDF-1.7\n") and pdf.rstrip().endswith(b"%%EOF")
    for suffix in ("txt", "md", "html", "pdf"):
        assert f"wrote {tmp_path / ('sample.' + suffix)}" in out.stderr


def test_bundled_sample_structure(core, tmp_path):
    sample = tmp_path / "sample.docx"
    make_sample.main(["make_sample_docx.py", str(sample)])
    doc = core.open(sample)
    figure = next(b for b in doc.paragraphs() if b["text"].startswith("Figure 1"))
    (pic,) = figure["runs"][1]["pictures"]
    assert pic["media"] == "image1.png"
    assert pic["extent_points"] == (144.0, 72.0)
    assert doc.image_bytes(pic["rel_id"]).startswith(b"\x89PNG")
    assert [s["orientation"] for s in doc.sections()] == ["portrait", "landscape"]


def test_a_broken_input_is_reported(tmp_path):
    bad = tmp_path / "bad.docx"
    bad.write_bytes(b"not a package")
    env = dict(os.environ, PYTHONPATH=str(BUILD / "python"))
    out = subprocess.run([sys.executable, SCRIPTS / "run_sample.py", bad], env=env,
                         capture_output=True, text=True)
    assert out.returncode == 1
    assert "zip error: open archive: " in out.stderr


CORPUS = corpus_docx()


@pytest.mark.skipif(not CORPUS, reason="the corpus is not beside the repository")
@pytest.mark.parametrize("path", CORPUS, ids=lambda p: f"{p.parent.name}/{p.name}")
def test_corpus_document(core, path, tmp_path):
    markdown, written, _ = run_sample.export(path, tmp_path)
    doc = core.open(path)
    assert markdown == doc.to_markdown()
    assert [w.suffix for w in written] == [".txt", ".md", ".html", ".pdf"]
    assert written[-1].read_bytes().startswith(b"%PDF-1.7")
    texts = {w.suffix: w.read_text(encoding="utf-8") for w in written[:-1]}
    assert texts[".md"].rstrip("\n") == markdown.rstrip("\n")
    assert texts[".txt"].rstrip("\n") == doc.to_text().rstrip("\n")
    # The structured view holds together: sections partition the blocks, every picture's
    # bytes are reachable by its relationship id when its media exists.
    sections = doc.sections()
    assert sections and sections[-1]["end_block_index"] == doc.block_count == len(doc.body())
    for block in doc.paragraphs():
        for run in block["runs"]:
            for picture in run["pictures"]:
                data = doc.image_bytes(picture["rel_id"])
                if picture["media"] is not None and picture["image_bytes_len"]:
                    assert data is not None and len(data) == picture["image_bytes_len"]


@pytest.mark.skipif(not CORPUS, reason="the corpus is not beside the repository")
def test_known_corpus_contents(core):
    docx = CORPUS[0].parents[1]
    assert core.open(docx / "npm-mammoth" / "single-paragraph.docx").to_markdown() == (
        "Walking on imported air")
    sections = core.open(docx / "written-by-python-docx" / "pd-sections.docx").sections()
    assert [(s["page_width"], s["orientation"], s["end_block_index"]) for s in sections] == [
        (12240, "portrait", 6), (15840, "landscape", 9), (11906, "portrait", 11)]
    images = core.open(docx / "written-by-python-docx" / "pd-images.docx")
    assert len(images.image_bytes("rId10")) == 18718
    table = core.open(docx / "debian-r-cran-officer" / "example.docx").tables()[0]
    assert (table["row_count"], table["col_count"]) == (13, 4)
