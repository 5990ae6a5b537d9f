"""open and to_markdown from several threads at once: the same results as one thread, and the
parsing really runs in parallel (the interpreter lock is released around it)."""

import threading
import time

import pytest

from conftest import corpus_docx
from docx_builder import p, package, r, t, tbl, tc, tr

THREADS = 8


def large_document(seed, paragraph_count=20000):
    paragraphs = "".join(p(r(t(f"document {seed} paragraph {i} " * 8)))
                         for i in range(paragraph_count))
    rows = "".join(tr(tc(p(r(t(f"{seed}:{i}")))), tc(p(r(t("cell"))))) for i in range(300))
    return package(paragraphs + tbl(*[rows]))


def test_open_from_eight_threads(core, tmp_path):
    paths = []
    for i in range(THREADS):
        path = tmp_path / f"doc{i}.docx"
        path.write_bytes(large_document(i))
        paths.append(path)
    # Real documents too, when the corpus is there.
    corpus = corpus_docx()[:THREADS]

    expected = {path: core.open(path).to_markdown() for path in paths + corpus}

    def run_all():
        results = {}
        errors = []
        barrier = threading.Barrier(THREADS)

        def work(index):
            try:
                barrier.wait()
                mine = [paths[index]] + corpus[index::THREADS]
                for _ in range(3):
                    for path in mine:
                        results.setdefault(path, set()).add(core.open(path).to_markdown())
            except BaseException as error:  # noqa: BLE001 - reported below
                errors.append(error)

        threads = [threading.Thread(target=work, args=(i,)) for i in range(THREADS)]
        wall = time.perf_counter()
        cpu = time.process_time()
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        wall = time.perf_counter() - wall
        cpu = time.process_time() - cpu

        assert errors == []
        for path, markdown in expected.items():
            assert results[path] == {markdown}, path
        return cpu / wall

    # With the lock held while parsing, only one thread could run at a time and the process
    # could use at most one core's worth of time. More than that shows real overlap. A machine
    # busy with other work may lend the process too few cores for one round to show it, so a
    # few rounds are tried; every round checks the results.
    ratios = []
    for _ in range(3):
        ratios.append(run_all())
        if ratios[-1] > 1.2:
            break
    assert max(ratios) > 1.2, f"cpu over wall per round: {ratios}"


def test_other_threads_run_while_a_document_is_parsed(core):
    data = large_document(99, 60000)
    ticks = 0
    stop = threading.Event()

    def ticker():
        nonlocal ticks
        while not stop.is_set():
            ticks += 1

    thread = threading.Thread(target=ticker)
    thread.start()
    try:
        # The ticker's pace while this thread only sleeps.
        before = ticks
        start = time.perf_counter()
        time.sleep(0.1)
        rate = (ticks - before) / (time.perf_counter() - start)
        shares = []
        for _ in range(3):
            before = ticks
            start = time.perf_counter()
            core.open_bytes(data)
            elapsed = time.perf_counter() - start
            shares.append((ticks - before) / (rate * elapsed))
    finally:
        stop.set()
        thread.join()
    # With the lock held through the parse the ticker would get at most one switch interval
    # (5 ms) of each call; released, it keeps its pace for most of the call.
    assert max(shares) > 0.4, shares
