"""The module functions open, open_bytes and probe_doc: arguments and results."""

import pathlib

import pytest

from docx_builder import p, package, r, t

CFB = bytes.fromhex("D0CF11E0A1B11AE1")


class MyBytes(bytes):
    pass


class PathLike:
    def __init__(self, value):
        self.value = value

    def __fspath__(self):
        return self.value


@pytest.fixture
def docx_file(tmp_path):
    path = tmp_path / "doc.docx"
    path.write_bytes(package(p(r(t("from a file")))))
    return path


@pytest.mark.parametrize("convert", [str, pathlib.Path, lambda p: PathLike(str(p))])
def test_open_takes_text_paths(core, docx_file, convert):
    assert core.open(convert(docx_file)).text() == "from a file"
    assert core.open(path=convert(docx_file)).text() == "from a file"


@pytest.mark.parametrize("bad", [b"/tmp/x.docx", PathLike(b"/tmp/x.docx"), 3, None])
def test_open_refuses_other_paths(core, bad):
    with pytest.raises(TypeError, match="argument 'path'"):
        core.open(bad)


def test_open_argument_errors(core, docx_file):
    with pytest.raises(TypeError):
        core.open()
    with pytest.raises(TypeError):
        core.open(docx_file, docx_file)
    with pytest.raises(TypeError):
        core.open(docx_file, data=b"")


def test_open_missing_path_says_io_error(core, tmp_path):
    with pytest.raises(FileNotFoundError) as caught:
        core.open(str(tmp_path / "nope.docx"))
    assert str(caught.value).startswith("io error: ")


@pytest.mark.parametrize("function", ["open_bytes", "probe_doc"])
def test_data_must_be_bytes(core, function):
    call = getattr(core, function)
    data = package(p(r(t("x"))))
    for bad in (bytearray(data), memoryview(data), "text", None, [1, 2]):
        with pytest.raises(TypeError) as caught:
            call(bad)
        assert "argument 'data'" in str(caught.value)
    call(MyBytes(data))
    call(data=data)
    with pytest.raises(TypeError):
        call()
    with pytest.raises(TypeError):
        call(data, data)


def test_open_bytes_of_a_bytes_subclass(core):
    doc = core.open_bytes(MyBytes(package(p(r(t("sub"))))))
    assert type(doc) is core.Document
    assert doc.text() == "sub"


def test_open_and_open_bytes_agree(core, docx_file):
    from_path = core.open(docx_file)
    from_bytes = core.open_bytes(docx_file.read_bytes())
    assert from_path.body() == from_bytes.body()
    assert from_path.sections() == from_bytes.sections()


@pytest.mark.parametrize("data", [b"", CFB[:7], b"PK\x03\x04" + bytes(30), b"x" * 100])
def test_probe_of_other_bytes(core, data):
    result = core.probe_doc(data)
    assert list(result) == ["is_cfb", "has_word_stream", "streams"]
    assert result == {"is_cfb": False, "has_word_stream": False, "streams": []}
    assert type(result["is_cfb"]) is bool


def test_probe_of_a_zip_package(core):
    assert core.probe_doc(package(p()))["is_cfb"] is False


@pytest.mark.parametrize("data", [CFB, CFB + b"rest of a compound file"])
def test_probe_of_a_compound_file(core, data):
    with pytest.raises(core.DocUnsupportedError) as caught:
        core.probe_doc(data)
    (message,) = caught.value.args
    assert message.startswith("unsupported: input is a legacy binary .doc (OLE/CFB); ")
    assert message.endswith(" Full .doc body reconstruction is deferred (docx first).")
    assert "`legacy-doc`" in message
