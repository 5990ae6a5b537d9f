"""The module itself: what importing it does, its attributes, classes and exceptions."""

import os
import subprocess
import sys

import pytest

from conftest import BUILD

ALL = [
    "__version__", "version", "open", "open_bytes", "probe_doc",
    "Document", "DocError", "DocZipError", "DocXmlError", "DocUnsupportedError",
    "DocOcrError", "DocRenderError",
]
OCR_FUNCTIONS = ["ocr_image", "reconstruct_image_table"]


def expected_all(core):
    # The OCR entry points sit between probe_doc and Document once they are built in.
    if hasattr(core, "ocr_image"):
        return ALL[:5] + OCR_FUNCTIONS + ALL[5:]
    return ALL


def test_import_starts_no_thread_and_loads_nothing():
    script = (
        "import os, threading\n"
        "before = len(os.listdir('/proc/self/task'))\n"
        "import tavrel\n"
        "from tavrel import _core\n"
        "after = len(os.listdir('/proc/self/task'))\n"
        "print(before, after, threading.active_count())\n"
    )
    env = dict(os.environ, PYTHONPATH=str(BUILD / "python"))
    out = subprocess.run([sys.executable, "-c", script], env=env, check=True,
                         capture_output=True, text=True)
    before, after, python_threads = map(int, out.stdout.split())
    assert after == before
    assert python_threads == 1
    assert out.stderr == ""


def test_attributes_and_all(core):
    import tavrel

    assert core.__all__ == expected_all(core)
    assert core.__doc__ == ""
    assert core.__version__ == "0.5.0"
    assert core.version() == "0.5.0" == core.__version__
    assert tavrel.__all__ == core.__all__
    for name in core.__all__:
        assert getattr(tavrel, name) is getattr(core, name)


def test_class_names_and_modules(core):
    assert core.Document.__name__ == "Document"
    assert core.Document.__module__ == "tavrel._core"
    assert core.Document.__qualname__ == "Document"
    assert core.DocError.__name__ == "DocError_"
    assert core.DocError.__module__ == "_core"
    for name in ["DocZipError", "DocXmlError", "DocUnsupportedError", "DocOcrError",
                 "DocRenderError"]:
        cls = getattr(core, name)
        assert cls.__name__ == name
        assert cls.__module__ == "_core"
        assert cls.__bases__ == (core.DocError,)
        assert cls.__doc__ is None
    assert core.DocError.__bases__ == (Exception,)


def test_exception_classes_are_created_once(core):
    # A second execution of the module (a fresh module object) publishes the same classes.
    import importlib.util

    spec = importlib.util.find_spec("tavrel._core")
    again = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(again)
    assert again is not core
    for name in ["Document", "DocError", "DocZipError", "DocRenderError"]:
        assert getattr(again, name) is getattr(core, name)
    assert again.__all__ == core.__all__


@pytest.mark.parametrize(
    "name, text",
    [
        ("version", "包版本。"),
        ("open", "从磁盘路径解析一个 `.docx`。解析在释放 GIL 下进行。"),
        ("open_bytes", "从内存字节解析一个 `.docx`。解析在释放 GIL 下进行。"),
        ("probe_doc",
         "探测一段字节是否为旧二进制 `.doc`(OLE/CFB),返回 `{is_cfb, has_word_stream, streams}`。\n"
         "需要 `legacy-doc` 特性才能列出流;否则 CFB 字节抛 `DocUnsupportedError`。"),
    ],
)
def test_function_docstrings(core, name, text):
    function = getattr(core, name)
    assert function.__doc__ == text
    assert function.__text_signature__ == {"version": "()"}.get(name, "(" + (
        "path" if name == "open" else "data") + ")")
    assert function.__module__ == "tavrel._core"


def test_version_takes_no_arguments(core):
    with pytest.raises(TypeError):
        core.version(1)
