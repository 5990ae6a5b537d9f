import os
import pathlib
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("TAVREL_BUILD_DIR", ROOT / "build"))
CORPUS = pathlib.Path(os.environ.get("TAVREL_CORPUS_DIR", ROOT.parent / "shared" / "corpus"))

# The build tree's package and the binding layer's test-only module.
for path in (BUILD / "python", BUILD / "python-test"):
    if str(path) not in sys.path:
        sys.path.insert(0, str(path))


def corpus_docx():
    """Every .docx of the real-world corpus, in a stable order."""
    return sorted((CORPUS / "docx").rglob("*.docx"))


@pytest.fixture(scope="session")
def core():
    from tavrel import _core

    return _core


@pytest.fixture(scope="session")
def probe():
    import _binding_probe

    return _binding_probe
