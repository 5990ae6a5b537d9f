"""Library errors become exceptions: each kind its class, the message its only argument."""

import errno
import os
import pathlib
import stat

import pytest

from docx_builder import package, p, r, t


@pytest.mark.parametrize(
    "kind, message, errnum, class_name, text",
    [
        ("zip", "open archive: broken", 0, "DocZipError", "zip error: open archive: broken"),
        ("xml", "bad tag", 0, "DocXmlError", "xml error: bad tag"),
        ("unsupported", "old format", 0, "DocUnsupportedError", "unsupported: old format"),
        ("ocr", "decode error: not an image", 0, "DocOcrError",
         "ocr error: decode error: not an image"),
        ("render", "no font", 0, "DocRenderError", "render error: no font"),
        ("invalid_argument", "", 0, ValueError, "invalid argument: a fixed text"),
        ("io", "", errno.ENOENT, FileNotFoundError,
         "io error: No such file or directory (os error 2)"),
        ("io", "", errno.EACCES, PermissionError.__mro__[1],
         "io error: Permission denied (os error 13)"),
        ("io", "", errno.EISDIR, OSError, "io error: Is a directory (os error 21)"),
        ("io", "no number, own text", 0, OSError, "io error: no number, own text"),
        ("zip", "entry \u00e9\u4e2d: bad", 0, "DocZipError", "zip error: entry \u00e9\u4e2d: bad"),
    ],
)
def test_each_error_kind_maps_to_its_class(probe, kind, message, errnum, class_name, text):
    with pytest.raises(BaseException) as caught:
        probe.raise_doc_error(kind, message, errnum)
    error = caught.value
    if isinstance(class_name, str):
        # The probe module has its own copies of the classes, named like the product's.
        assert type(error).__name__ == class_name
        assert type(error).__module__ == "_core"
        assert type(error).__mro__[1].__name__ == "DocError_"
        assert isinstance(error, Exception)
    else:
        # Exactly the built-in class: OSError for every I/O failure but a missing file, so
        # no subclass such as PermissionError is chosen from the error number.
        assert type(error) is class_name
        assert type(error).__name__ != "DocError_"
    assert error.args == (text,)
    assert str(error) == text
    if isinstance(error, OSError):
        assert error.errno is None and error.filename is None


def test_library_errors_are_not_doc_errors(core):
    for cls in (ValueError, OSError, FileNotFoundError):
        assert not issubclass(cls, core.DocError)
    for name in ["DocZipError", "DocXmlError", "DocUnsupportedError", "DocOcrError",
                 "DocRenderError"]:
        assert issubclass(getattr(core, name), core.DocError)
    assert issubclass(core.DocError, Exception)


def test_missing_file(core, tmp_path):
    with pytest.raises(FileNotFoundError) as caught:
        core.open(tmp_path / "missing.docx")
    assert caught.value.args == ("io error: No such file or directory (os error 2)",)
    with pytest.raises(FileNotFoundError):
        core.open(tmp_path / "no-such-dir" / "x.docx")


def test_unreadable_file_is_oserror_not_file_not_found(core, tmp_path):
    if os.geteuid() == 0:
        pytest.skip("root reads every file")
    path = tmp_path / "locked.docx"
    path.write_bytes(package(p(r(t("x")))))
    path.chmod(0)
    with pytest.raises(OSError) as caught:
        core.open(path)
    assert type(caught.value) is OSError
    assert str(caught.value).startswith("io error: ")


def test_not_a_regular_file(core, tmp_path):
    # A directory, a FIFO (which would block a reader forever) and a device (which could be
    # read without end) are refused without being read.
    with pytest.raises(OSError) as caught:
        core.open(tmp_path)
    assert type(caught.value) is OSError
    assert caught.value.args == ("io error: Is a directory (os error 21)",)

    fifo = tmp_path / "pipe.docx"
    os.mkfifo(fifo)
    for path in (fifo, pathlib.Path("/dev/zero"), pathlib.Path("/dev/null")):
        with pytest.raises(OSError) as caught:
            core.open(path)
        assert type(caught.value) is OSError
        assert caught.value.args == ("io error: not a regular file",)


def test_path_with_nul_is_refused_before_anything_is_opened(core, tmp_path):
    # A C string would stop at the NUL and open "real.docx" instead.
    real = tmp_path / "real.docx"
    real.write_bytes(package(p(r(t("x")))))
    for path in (str(real) + "\0.bak", str(tmp_path) + "/\0real.docx"):
        with pytest.raises(OSError) as caught:
            core.open(path)
        assert type(caught.value) is OSError
        assert caught.value.args == ("io error: path contains a NUL byte",)


def test_a_symlink_to_a_regular_file_is_read(core, tmp_path):
    real = tmp_path / "real.docx"
    real.write_bytes(package(p(r(t("linked")))))
    link = tmp_path / "link.docx"
    link.symlink_to(real)
    assert core.open(link).text() == "linked"


@pytest.mark.parametrize(
    "data, start",
    [
        (b"", "zip error: open archive: "),
        (b"not a zip at all", "zip error: open archive: "),
        (bytes.fromhex("D0CF11E0A1B11A"), "zip error: open archive: "),
    ],
)
def test_unreadable_packages(core, data, start):
    with pytest.raises(core.DocZipError) as caught:
        core.open_bytes(data)
    assert len(caught.value.args) == 1
    assert caught.value.args[0].startswith(start)


def test_package_without_document_part(core):
    import io
    import zipfile

    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("Word/Document.xml", "<w:document/>")
    with pytest.raises(core.DocZipError) as caught:
        core.open_bytes(out.getvalue())
    assert caught.value.args == ("zip error: missing word/document.xml",)


def test_legacy_compound_file_is_refused(core, tmp_path):
    data = bytes.fromhex("D0CF11E0A1B11AE1") + bytes(504)
    with pytest.raises(core.DocUnsupportedError) as caught:
        core.open_bytes(data)
    assert caught.value.args[0].startswith("unsupported: input is a legacy binary .doc")
    path = tmp_path / "old.doc"
    path.write_bytes(data)
    with pytest.raises(core.DocUnsupportedError):
        core.open(path)
