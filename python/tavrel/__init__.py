# tavrel: Word .docx reading and exports, from the native extension module tavrel._core.
# Everything public lives in _core; the package re-exports it under the same names.
from . import _core
from ._core import *  # noqa: F401,F403

__all__ = list(_core.__all__)
