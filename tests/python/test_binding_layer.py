"""The binding layer: internal failures, running out of memory and the argument parser, driven
through the test-only module _binding_probe, which is built from the same layer."""

import os
import pathlib
import signal
import subprocess
import sys

import pytest

from conftest import BUILD


def internal_failure_class(probe):
    with pytest.raises(BaseException) as caught:
        probe.internal_failure("x")
    return type(caught.value)


def test_internal_failure_class_is_not_an_exception(probe):
    cls = internal_failure_class(probe)
    assert cls.__bases__ == (BaseException,)
    assert not issubclass(cls, Exception)
    assert cls.__name__ == "InternalFailureError"
    assert cls.__module__ == "tavrel._core"
    # One class for the whole process.
    assert internal_failure_class(probe) is cls


def test_internal_failure_is_reported_and_not_caught_by_except_exception(probe, capfd):
    with pytest.raises(BaseException) as caught:
        try:
            probe.internal_failure("the model was inconsistent")
        except Exception:  # noqa: BLE001 - must not catch it
            pytest.fail("an internal failure was caught as an Exception")
    assert caught.value.args == ("the model was inconsistent",)
    err = capfd.readouterr().err
    assert "tavrel: internal failure in thread" in err
    assert "binding_probe.cpp:" in err
    assert "the model was inconsistent" in err
    assert err.count("\n") == 1


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda probe: probe.internal_failure(), "internal failure (the failure carried no message)"),
        (lambda probe: probe.std_failure(), "a standard exception from below"),
        (lambda probe: probe.unknown_failure(), "internal failure (the failure carried no message)"),
    ],
)
def test_every_kind_of_failure_becomes_the_internal_class(probe, capfd, call, text):
    cls = internal_failure_class(probe)
    capfd.readouterr()
    with pytest.raises(cls) as caught:
        call(probe)
    assert caught.value.args == (text,)
    assert text in capfd.readouterr().err


def test_pending_error_becomes_the_cause(probe, capfd):
    with pytest.raises(BaseException) as caught:
        probe.failure_with_cause()
    assert caught.value.args == ("failed with an error pending",)
    assert isinstance(caught.value.__cause__, ValueError)
    assert caught.value.__cause__.args == ("the pending error",)
    capfd.readouterr()


def test_process_survives_and_layer_keeps_working(probe, capfd):
    for _ in range(3):
        with pytest.raises(BaseException):
            probe.internal_failure("again")
    assert probe.parse(1) == (1, None, None)
    capfd.readouterr()


def test_running_out_of_memory_ends_the_process_with_the_size():
    script = (
        "import _binding_probe\n"
        "_binding_probe.exhaust_memory(1 << 62)\n"
        "print('survived')\n"
    )
    env = dict(os.environ, PYTHONPATH=str(BUILD / "python-test"))
    result = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True,
                            text=True, timeout=60)
    assert result.returncode == -signal.SIGABRT
    assert "survived" not in result.stdout
    assert f"tavrel: out of memory: could not allocate {1 << 62} bytes" in result.stderr


@pytest.mark.parametrize(
    "args, kwargs, result",
    [
        ((1,), {}, (1, None, None)),
        ((1, 2), {}, (1, 2, None)),
        ((), {"a": 1, "b": 2}, (1, 2, None)),
        ((1,), {"c": 3}, (1, None, 3)),
        ((1, 2), {"c": 3}, (1, 2, 3)),
    ],
)
def test_parser_matches_arguments(probe, args, kwargs, result):
    assert probe.parse(*args, **kwargs) == result


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((), {}, "parse() missing required argument 'a'"),
        ((1, 2, 3), {}, "parse() takes at most 2 positional arguments (3 given)"),
        ((1,), {"d": 4}, "parse() got an unexpected keyword argument 'd'"),
        ((1,), {"a": 1}, "parse() got multiple values for argument 'a'"),
        ((), {"b": 2}, "parse() missing required argument 'a'"),
    ],
)
def test_parser_refusals_name_the_argument(probe, args, kwargs, message):
    with pytest.raises(TypeError) as caught:
        probe.parse(*args, **kwargs)
    assert str(caught.value) == message


class PathLike:
    def __init__(self, value):
        self.value = value

    def __fspath__(self):
        return self.value


class MyBytes(bytes):
    pass


@pytest.mark.parametrize(
    "kind, value, result",
    [
        ("bytes", b"ab\0c", b"ab\0c"),
        ("bytes", MyBytes(b"sub"), b"sub"),
        ("path", "/tmp/x", b"/tmp/x"),
        ("path", pathlib.PurePosixPath("/tmp/y"), b"/tmp/y"),
        ("path", PathLike("caf\u00e9"), "caf\u00e9".encode()),
        ("path", "bad\udcff", b"bad\xff"),  # the file-system encoding keeps undecodable bytes
        ("str", "\u4e2d\u6587", "\u4e2d\u6587"),
    ],
)
def test_converters_accept(probe, kind, value, result):
    assert probe.convert(kind, value) == result


@pytest.mark.parametrize(
    "kind, value, message",
    [
        ("bytes", bytearray(b"x"), "argument 'value': expected bytes, got bytearray"),
        ("bytes", memoryview(b"x"), "argument 'value': expected bytes, got memoryview"),
        ("bytes", "x", "argument 'value': expected bytes, got str"),
        ("path", b"/tmp/x", "argument 'value': expected str or os.PathLike returning str, got bytes"),
        ("path", PathLike(b"/tmp"), "argument 'value': expected str or os.PathLike returning str, got PathLike"),
        ("path", 3, "argument 'value': expected str or os.PathLike returning str, got int"),
        ("str", b"x", "argument 'value': expected str, got bytes"),
    ],
)
def test_converters_refuse_with_the_argument_name(probe, kind, value, message):
    with pytest.raises(TypeError) as caught:
        probe.convert(kind, value)
    assert str(caught.value) == message


def test_path_protocol_errors_other_than_type_errors_propagate(probe):
    class Broken:
        def __fspath__(self):
            raise ValueError("broken path object")

    with pytest.raises(ValueError, match="broken path object"):
        probe.convert("path", Broken())
