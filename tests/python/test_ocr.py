"""The OCR entry points ocr_image and reconstruct_image_table.

The real PP-OCRv4 detector and classifier (fetched by scripts/fetch-test-data.sh) stand in for the
PP-OCRv5 files under the v5 names. The v4 recogniser's 6,625 classes do not fit the built-in
character list, so the engine refuses it; a synthetic recogniser with the list's 18,385 classes,
which reads every line as the same text, takes its place. These tests check structure, boxes,
confidences, errors and caching, and the text end to end through the synthetic recogniser.
"""

import io
import os
import pathlib
import shutil
import subprocess
import sys
import threading

import pytest

import ocr_fixtures

HERE = pathlib.Path(__file__).resolve().parent
CACHE = pathlib.Path(os.environ.get("TAVREL_TEST_DATA_DIR") or
                     pathlib.Path(os.environ.get("XDG_CACHE_HOME") or pathlib.Path.home() / ".cache") / "tavrel")
V4 = CACHE / "models"
KEYS = pathlib.Path(os.environ.get("TAVREL_OCR_KEYS", HERE.parents[1].parent / "shared" / "assets" / "ocr" /
                                   "ppocrv5_keys.txt"))
SUFFIX = "Set `LUMERET_MODELS` to the dir holding the PP-OCR `*.onnx` files."

needs_models = pytest.mark.skipif(not (V4 / ".complete").exists(), reason=f"PP-OCRv4 models not fetched into {V4}")


SYNTHETIC_TEXT = "Tavrel 识别 OK"


def make_synthetic_rec(path):
    steps, classes = ocr_fixtures.indices_for(SYNTHETIC_TEXT, KEYS)
    assert classes == 18385
    ocr_fixtures.make_rec_model(str(path), classes, steps)


def model_dir(tmp_path, det=True, cls=True, rec=True):
    d = tmp_path / "models"
    d.mkdir(exist_ok=True)
    for wanted, src, dst in ((det, "det.onnx", "ppocrv5_det.onnx"), (cls, "cls.onnx", "ppocrv5_cls.onnx")):
        if wanted:
            shutil.copyfile(V4 / src, d / dst)
    if rec:
        make_synthetic_rec(d / "ppocrv5_rec.onnx")
    return d


def png(items, width=600, height=600):
    path = io.BytesIO()
    from PIL import Image  # noqa: F401  (render needs Pillow)

    tmp = pathlib.Path(os.environ.get("TMPDIR", "/tmp")) / f"tavrel-ocr-{os.getpid()}-{threading.get_ident()}.png"
    ocr_fixtures.render(str(tmp), width, height, items)
    data = tmp.read_bytes()
    tmp.unlink()
    path.write(data)
    return path.getvalue()


def blank_png(width, height):
    from PIL import Image

    out = io.BytesIO()
    Image.new("RGB", (width, height), "white").save(out, format="PNG")
    return out.getvalue()


LINES = [
    {"text": "Hello world 2024", "x": 40, "y": 30, "size": 32, "font": "serif"},
    {"text": "The quick brown fox jumps", "x": 40, "y": 100, "size": 24, "font": "serif"},
    {"text": "中文识别测试", "x": 40, "y": 200, "size": 36, "font": "cjk"},
]


def check_line_dicts(lines, width, height):
    assert isinstance(lines, list)
    for line in lines:
        assert type(line) is dict
        assert list(line) == ["text", "bbox", "confidence"]
        assert isinstance(line["text"], str) and line["text"] == line["text"].strip() and line["text"]
        bbox = line["bbox"]
        assert type(bbox) is tuple and len(bbox) == 4 and all(type(v) is float for v in bbox)
        x0, y0, x1, y1 = bbox
        assert 0 <= x0 <= x1 <= width and 0 <= y0 <= y1 <= height
        assert all(v == int(v) for v in bbox)
        assert type(line["confidence"]) is float and 0.0 <= line["confidence"] <= 100.0


@needs_models
def test_lines_structure_and_order(core, tmp_path, monkeypatch):
    monkeypatch.setenv("LUMERET_MODELS", str(model_dir(tmp_path)))
    lines = core.ocr_image(png(LINES))
    assert len(lines) == 3
    check_line_dicts(lines, 600, 600)
    tops = [line["bbox"][1] for line in lines]
    assert tops == sorted(tops)
    assert all(line["confidence"] > 50 for line in lines)


@needs_models
def test_cached_models_are_not_read_again(core, tmp_path, monkeypatch):
    d = model_dir(tmp_path)
    monkeypatch.setenv("LUMERET_MODELS", str(d))
    image = png(LINES[:2], 600, 640)
    first = core.ocr_image(image)
    for f in d.iterdir():
        f.unlink()
    assert core.ocr_image(image) == first


@needs_models
def test_undecodable_bytes_then_a_valid_image(core, tmp_path, monkeypatch):
    monkeypatch.setenv("LUMERET_MODELS", str(model_dir(tmp_path)))
    for bad in (b"", b"not an image", b"\x89PNG\r\n\x1a\n" + b"\0" * 20):
        with pytest.raises(core.DocOcrError) as info:
            core.ocr_image(bad)
        assert str(info.value).startswith("ocr error: decode error: ")
    with pytest.raises(core.DocOcrError, match="^ocr error: decode error: The image format could not be determined$"):
        core.ocr_image(b"definitely not an image")
    with pytest.raises(core.DocOcrError, match="^ocr error: decode error: The image format could not be determined$"):
        core.reconstruct_image_table(b"definitely not an image")
    check_line_dicts(core.ocr_image(png(LINES[:1])), 600, 600)


def test_argument_types(core):
    for bad in (bytearray(b"x"), memoryview(b"x"), "x", pathlib.Path("x"), None):
        with pytest.raises(TypeError, match="data"):
            core.ocr_image(bad)
        with pytest.raises(TypeError, match="data"):
            core.reconstruct_image_table(bad)
    with pytest.raises(TypeError):
        core.ocr_image()
    with pytest.raises(TypeError):
        core.ocr_image(b"", b"")

    class Sub(bytes):
        pass

    with pytest.raises(core.DocOcrError, match="^ocr error: decode error: "):
        core.ocr_image(Sub(b"still not an image"))
    with pytest.raises(core.DocOcrError, match="^ocr error: decode error: "):
        core.ocr_image(data=b"keyword works")


@needs_models
def test_no_text_needs_only_the_detector(core, tmp_path, monkeypatch):
    monkeypatch.setenv("LUMERET_MODELS", str(model_dir(tmp_path, cls=False, rec=False)))
    assert core.ocr_image(blank_png(400, 400)) == []
    assert core.reconstruct_image_table(blank_png(400, 400)) == []
    # With text the classifier runs first, so its file is the one reported.
    with pytest.raises(core.DocOcrError) as info:
        core.reconstruct_image_table(png(LINES[:1]))
    assert str(info.value).startswith("ocr error: unsupported: paddle: OCR model ppocrv5_cls.onnx not found at ")


def test_model_directory_messages(core, tmp_path, monkeypatch):
    image = blank_png(300, 200)
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("LUMERET_MODELS", "")
    with pytest.raises(core.DocOcrError) as info:
        core.reconstruct_image_table(image)
    assert str(info.value) == (
        "ocr error: unsupported: paddle: OCR model ppocrv5_det.onnx not found at ppocrv5_det.onnx "
        "(No such file or directory (os error 2)). " + SUFFIX)
    empty = tmp_path / "empty"
    empty.mkdir()
    monkeypatch.setenv("LUMERET_MODELS", str(empty))
    with pytest.raises(core.DocOcrError) as info:
        core.reconstruct_image_table(image)
    assert str(info.value) == (
        f"ocr error: unsupported: paddle: OCR model ppocrv5_det.onnx not found at {empty}/ppocrv5_det.onnx "
        "(No such file or directory (os error 2)). " + SUFFIX)
    # A directory in place of the file.
    (empty / "ppocrv5_det.onnx").mkdir()
    monkeypatch.setenv("LUMERET_MODELS", str(empty) + "/")
    with pytest.raises(core.DocOcrError) as info:
        core.ocr_image(blank_png(301, 211))
    assert str(info.value) == (
        f"ocr error: unsupported: paddle: OCR model ppocrv5_det.onnx not found at {empty}/ppocrv5_det.onnx "
        "(Is a directory (os error 21)). " + SUFFIX)


FIFO_MODEL = r"""
import sys
from tavrel import _core
for _ in range(2):  # the second call must not wait on the first one's engine either
    try:
        _core.ocr_image(open(sys.argv[1], "rb").read())
    except _core.DocOcrError as e:
        print(e)
"""


def test_model_file_that_is_a_fifo_fails_at_once(tmp_path):
    # Reading a FIFO would block until a writer came, while holding the shared engine: every later
    # call would block too. A child process, so that a regression fails on the timeout instead of
    # hanging the suite.
    d = tmp_path / "models"
    d.mkdir()
    os.mkfifo(d / "ppocrv5_det.onnx")
    image = tmp_path / "blank.png"
    image.write_bytes(blank_png(300, 200))
    env = dict(os.environ, LUMERET_MODELS=str(d))
    out = subprocess.run([sys.executable, "-c", FIFO_MODEL, str(image)], env=env, capture_output=True, text=True,
                         check=True, timeout=120)
    expected = (f"ocr error: unsupported: paddle: OCR model ppocrv5_det.onnx not found at {d}/ppocrv5_det.onnx "
                "(not a regular file). " + SUFFIX)
    assert out.stdout.splitlines() == [expected, expected]


def test_environment_bytes_that_are_not_utf8(core, monkeypatch):
    monkeypatch.setitem(os.environb, b"LUMERET_MODELS", b"/nonexistent/\xff\xfe")
    with pytest.raises(core.DocOcrError) as info:
        core.reconstruct_image_table(blank_png(120, 90))
    assert "/nonexistent/\ufffd\ufffd/ppocrv5_det.onnx" in str(info.value)


@needs_models
def test_garbage_model_is_read_again_on_the_next_call(core, tmp_path, monkeypatch):
    d = model_dir(tmp_path)
    (d / "ppocrv5_det.onnx").write_bytes(b"garbage, not a model")
    monkeypatch.setenv("LUMERET_MODELS", str(d))
    image = png(LINES[:1], 600, 680)
    with pytest.raises(core.DocOcrError, match="^ocr error: unsupported: paddle: failed to parse ONNX model: "):
        core.ocr_image(image)
    shutil.copyfile(V4 / "det.onnx", d / "ppocrv5_det.onnx")
    check_line_dicts(core.ocr_image(image), 600, 680)


@needs_models
def test_table_dicts(core, tmp_path, monkeypatch):
    monkeypatch.setenv("LUMERET_MODELS", str(model_dir(tmp_path)))
    cells = []
    for r, row in enumerate([["Name", "Price"], ["Apple", "3.50"], ["Pear", "4.25"]]):
        for c, text in enumerate(row):
            cells.append({"text": text, "x": 60 + 300 * c, "y": 60 + 80 * r, "size": 30, "font": "serif"})
    tables = core.reconstruct_image_table(png(cells, 700, 320))
    assert len(tables) == 1
    t = tables[0]
    assert list(t) == ["bbox", "row_count", "col_count", "cols", "rows", "cells"]
    assert (t["row_count"], t["col_count"]) == (3, 2)
    assert len(t["cols"]) == t["col_count"] + 1 and len(t["rows"]) == t["row_count"] + 1
    assert all(type(v) is float for v in t["cols"] + t["rows"])
    assert type(t["bbox"]) is tuple and len(t["bbox"]) == 4
    assert len(t["cells"]) == 6
    for cell in t["cells"]:
        assert list(cell) == ["row", "col", "row_span", "col_span", "bbox", "text", "confidence"]
        assert cell["row_span"] == 1 and cell["col_span"] == 1
        assert 0.0 <= cell["confidence"] <= 100.0
    assert [(c["row"], c["col"]) for c in t["cells"]] == [(r, c) for r in range(3) for c in range(2)]


@needs_models
def test_concurrent_calls(core, tmp_path, monkeypatch):
    monkeypatch.setenv("LUMERET_MODELS", str(model_dir(tmp_path)))
    image = png(LINES)
    expected = core.ocr_image(image)
    results, errors = [], []

    def run(fn):
        try:
            results.append(fn(image))
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=run, args=(core.ocr_image,)) for _ in range(2)]
    threads.append(threading.Thread(target=run, args=(core.reconstruct_image_table,)))
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert sum(1 for r in results if r == expected) == 2


SYNTHETIC = r"""
import os, sys
from tavrel import _core
lines = _core.ocr_image(open(sys.argv[1], "rb").read())
print(repr([l["text"] for l in lines]))
"""


@needs_models
def test_builtin_character_list_end_to_end(tmp_path):
    # A fresh process: the shared engine of this one may already hold recognition plans.
    d = model_dir(tmp_path)
    text = SYNTHETIC_TEXT
    image = tmp_path / "page.png"
    image.write_bytes(png([{"text": "Sample", "x": 40, "y": 40, "size": 40, "font": "serif"}], 400, 400))
    env = dict(os.environ, LUMERET_MODELS=str(d))
    out = subprocess.run([sys.executable, "-c", SYNTHETIC, str(image)], env=env, capture_output=True, text=True,
                         check=True, timeout=300)
    texts = eval(out.stdout)
    assert texts and all(t == text for t in texts)


@needs_models
def test_environment_changes_while_workers_load_models(core, tmp_path, monkeypatch):
    # The model directory is read once per call on the calling thread; the worker threads that
    # load the classifier and recogniser never read the environment, so Python code changing
    # os.environ meanwhile is harmless.
    monkeypatch.setenv("LUMERET_MODELS", str(model_dir(tmp_path)))
    image = png(LINES, 600, 720)
    stop = threading.Event()

    def churn():
        i = 0
        while not stop.is_set():
            os.environ[f"TAVREL_CHURN_{i % 50}"] = "x" * (i % 200)
            os.environ.pop(f"TAVREL_CHURN_{(i + 25) % 50}", None)
            i += 1

    t = threading.Thread(target=churn)
    t.start()
    try:
        lines = core.ocr_image(image)
    finally:
        stop.set()
        t.join()
        for i in range(50):
            os.environ.pop(f"TAVREL_CHURN_{i}", None)
    check_line_dicts(lines, 600, 720)
    assert len(lines) == 3


@needs_models
def test_recogniser_that_does_not_fit_the_character_list(core, tmp_path, monkeypatch):
    # Read with the built-in list, the v4 recogniser's class indices name the wrong characters:
    # confident nonsense, so its load is refused.
    d = model_dir(tmp_path, rec=False)
    shutil.copyfile(V4 / "rec.onnx", d / "ppocrv5_rec.onnx")
    expected = (f"ocr error: unsupported: paddle: recognition model {d}/ppocrv5_rec.onnx has 6625 output classes "
                "but the character list has 18385 entries (the blank and the space included)")
    image = tmp_path / "line.png"
    image.write_bytes(png(LINES[:1], 600, 200))
    monkeypatch.setenv("LUMERET_MODELS", str(d))
    with pytest.raises(core.DocOcrError) as info:
        core.reconstruct_image_table(image.read_bytes())
    assert str(info.value) == expected
    # ocr_image in a fresh process: this one's shared engine may hold recognition plans already.
    run = ("import sys\nfrom tavrel import _core\n"
           "try:\n    _core.ocr_image(open(sys.argv[1], 'rb').read())\n"
           "except _core.DocOcrError as e:\n    print(e)\n")
    out = subprocess.run([sys.executable, "-c", run, str(image)], env=dict(os.environ), capture_output=True,
                         text=True, check=True, timeout=300)
    assert out.stdout.strip() == expected
