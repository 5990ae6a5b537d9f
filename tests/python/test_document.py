"""The Document class: construction rules, the dict conversions and the exports."""

import pytest

from docx_builder import TAB, br, drawing, p, package, r, sect, t, tbl, tc, tr

PARAGRAPH_KEYS = ["kind", "runs", "text", "style", "align", "list_level"]
RUN_KEYS = ["text", "segments", "font", "size_pt", "bold", "italic", "underline", "color",
            "pictures"]
PICTURE_KEYS = ["rel_id", "media", "extent", "extent_points", "image_bytes_len"]
TABLE_KEYS = ["kind", "rows", "row_count", "col_count", "grid_cols", "style"]
ROW_KEYS = ["cells", "text", "height", "is_header"]
CELL_KEYS = ["blocks", "text", "grid_span", "v_merge", "merged", "fill", "width", "width_points"]
SECTION_KEYS = ["page_width", "page_height", "page_width_points", "page_height_points",
                "orientation", "margins", "margins_points", "cols", "end_block_index"]
MARGIN_KEYS = ["top", "right", "bottom", "left", "header", "footer", "gutter"]


def open_body(core, body, **kwargs):
    return core.open_bytes(package(body, **kwargs))


def test_not_instantiable_and_not_subclassable(core):
    with pytest.raises(TypeError):
        core.Document()
    with pytest.raises(TypeError):
        type("Mine", (core.Document,), {})
    doc = open_body(core, p(r(t("x"))))
    assert not hasattr(doc, "__dict__")
    with pytest.raises(AttributeError):
        doc.anything = 1
    with pytest.raises(TypeError):
        __import__("weakref").ref(doc)
    with pytest.raises(AttributeError):
        doc.block_count = 3


def test_class_surface(core):
    names = [n for n in vars(core.Document) if not n.startswith("__")]
    assert names == ["body", "paragraphs", "tables", "sections", "text", "to_text",
                     "to_markdown", "to_html", "to_pdf", "save_pdf", "image_bytes", "block_count"]
    assert core.Document.__doc__.splitlines() == [
        "一份已解析的 Word 文档句柄(`std::shared_ptr` 共享底层数据)。",
        "",
        "除结构化模型(`inner`)外,还把内嵌图片的原始字节(`media`,键为 `word/media/` 裸文件名)",
        "留在句柄里,供 [`PyDocument::image_bytes`] 取出喂给 OCR;`rel_to_media` 是 `rel_id -> 裸文件名`",
        "的便利索引,让用户既能按 media 名也能按图片 dict 里的 `rel_id` 查字节。",
    ]
    assert core.Document.block_count.__doc__ == "正文块数量(顶层段落 + 表格)。"
    assert core.Document.body.__text_signature__ == "($self)"
    assert core.Document.image_bytes.__text_signature__ == "($self, name)"
    assert core.Document.to_markdown.__doc__ == (
        "结构化导出:Markdown。段落空行分隔,标题样式映射成 `#`;表格无合并时输出 GFM 管道表,\n"
        "含合并单元格(横向 `gridSpan` / 纵向 `vMerge`)或嵌套表时退回 HTML `<table>` 保真合并。")
    assert core.Document.image_bytes.__doc__.endswith(
        "配合 `ocr_image` 即可\u201c解析 docx ->\n取出内嵌图片字节 -> OCR\u201d端到端跑通。")
    assert core.Document.sections.__doc__.count("\n") == 3
    assert core.Document.to_pdf.__text_signature__ == "($self, *, font_map=None)"
    assert core.Document.save_pdf.__text_signature__ == "($self, path, *, font_map=None)"
    assert core.Document.to_pdf.__doc__.endswith("**每个类别只一次**。")
    assert core.Document.save_pdf.__doc__ == (
        "布局保真导出:渲染成 PDF 并写到 `path`(等价 `to_pdf` + 落盘;IO 错误折成\n"
        "`FileNotFoundError` / `OSError`)。")


def test_empty_body(core):
    doc = open_body(core, "")
    assert doc.block_count == 0
    assert len(doc) == 0
    assert not doc
    assert doc.body() == []
    assert repr(doc) == "<tavrel.Document block_count=0>"
    sections = doc.sections()
    assert len(sections) >= 1
    assert sections[-1]["end_block_index"] == 0


def test_length_repr_and_selections(core):
    body = p(r(t("one"))) + tbl(tr(tc(p(r(t("cell")))))) + p(r(t("two"))) + tbl(tr(tc()))
    doc = open_body(core, body)
    assert doc.block_count == len(doc) == 4
    assert doc
    assert repr(doc) == "<tavrel.Document block_count=4>"
    assert [b["kind"] for b in doc.body()] == ["paragraph", "table", "paragraph", "table"]
    assert [b["text"] for b in doc.paragraphs()] == ["one", "two"]
    assert [b["kind"] for b in doc.tables()] == ["table", "table"]
    # Built anew on every call: equal, never the same objects.
    assert doc.body() == doc.body()
    assert doc.body() is not doc.body()
    assert doc.body()[0] is not doc.body()[0]


def test_paragraph_and_run_dicts(core):
    body = p(
        r(t("Hi"), TAB, t("x"), br("page"), br(), br("column"), bold=True, italic=True,
          underline=True, color="FF0000", half_points=21, font="Arial"),
        r(t("plain")),
        style="Heading1", jc="center", ilvl=2, num_id=1,
    ) + p()
    first, empty = open_body(core, body).body()
    assert list(first) == PARAGRAPH_KEYS
    assert first["text"] == "Hi\tx\n\n\nplain"
    assert (first["style"], first["align"], first["list_level"]) == ("Heading1", "center", 2)
    run, plain = first["runs"]
    assert list(run) == RUN_KEYS
    assert run["text"] == "Hi\tx\n\n\n"
    assert run["segments"] == [
        {"kind": "text", "text": "Hi"},
        {"kind": "tab"},
        {"kind": "text", "text": "x"},
        {"kind": "break", "break_type": "page"},
        {"kind": "break", "break_type": "line"},
        {"kind": "break", "break_type": "column"},
    ]
    assert [list(s) for s in run["segments"][:4]] == [["kind", "text"], ["kind"], ["kind", "text"],
                                                       ["kind", "break_type"]]
    assert (run["font"], run["size_pt"], run["color"]) == ("Arial", 10.5, "FF0000")
    assert (run["bold"], run["italic"], run["underline"]) == (True, True, True)
    assert plain == {"text": "plain", "segments": [{"kind": "text", "text": "plain"}],
                     "font": None, "size_pt": None, "bold": False, "italic": False,
                     "underline": False, "color": None, "pictures": []}
    assert empty == {"kind": "paragraph", "runs": [], "text": "", "style": None,
                     "align": None, "list_level": None}


def test_run_size_is_the_widened_float(core):
    (para,) = open_body(core, p(r(t("x"), half_points=21), r(t("y"), half_points=33))).body()
    # 10.5 is exact in 32 bits; 16.5 too. The widening is what a 32-bit value reads as.
    assert [run["size_pt"] for run in para["runs"]] == [10.5, 16.5]
    assert all(type(run["size_pt"]) is float for run in para["runs"])


def test_colors_are_six_upper_case_digits(core):
    (para,) = open_body(core, p(r(t("a"), color="0a0b0c"), r(t("b"), color="auto"))).body()
    assert [run["color"] for run in para["runs"]] == ["0A0B0C", None]


def test_pictures_and_image_bytes(core):
    body = p(r(drawing("rId1", 914400, 457200)), r(drawing("rId2")), r(drawing("rId9", 1, 2)))
    table = tbl(tr(tc(p(r(drawing("rId3", 12700, 25400))), p(r(drawing("rId1", 5, 5))))))
    doc = open_body(
        core, body + table,
        rels=[("rId1", "media/image1.png"), ("rId2", "../media/image2.jpeg"),
              ("rId3", "media/nested.gif"), ("image1.png", "media/other.png")],
        media={"image1.png": b"one", "image2.jpeg": b"two!", "nested.gif": b"n",
               "other.png": b"other"},
    )
    pictures = [run["pictures"][0] for run in doc.body()[0]["runs"]]
    assert [list(pic) for pic in pictures] == [PICTURE_KEYS] * 3
    assert pictures[0] == {"rel_id": "rId1", "media": "image1.png", "extent": (914400, 457200),
                           "extent_points": (72.0, 36.0), "image_bytes_len": 3}
    assert pictures[1] == {"rel_id": "rId2", "media": "image2.jpeg", "extent": None,
                           "extent_points": None, "image_bytes_len": 4}
    # A relationship that does not resolve: no media, no entry in the index.
    assert pictures[2] == {"rel_id": "rId9", "media": None, "extent": (1, 2),
                           "extent_points": (1 / 12700.0, 2 / 12700.0), "image_bytes_len": 0}

    assert doc.image_bytes("image1.png") == b"one"
    assert doc.image_bytes(name="image2.jpeg") == b"two!"
    assert doc.image_bytes("rId1") == b"one"
    assert doc.image_bytes("rId2") == b"two!"
    assert doc.image_bytes("rId3") == b"n"  # pictures in table cells are indexed too
    assert doc.image_bytes("rId9") is None
    assert doc.image_bytes("nothing") is None
    # A media name wins over a relationship id of the same text.
    assert doc.image_bytes("image1.png") == b"one"
    data = doc.image_bytes("rId1")
    assert type(data) is bytes and data is not doc.image_bytes("rId1")


def test_first_picture_of_a_relationship_id_wins(core):
    # The same id on two pictures can only point to one target; what the index records is the
    # first picture's media name, found depth first in document order.
    body = tbl(tr(tc(p(r(drawing("rIdA")))))) + p(r(drawing("rIdA")))
    doc = open_body(core, body, rels=[("rIdA", "media/a.png")],
                    media={"a.png": b"A"})
    assert doc.image_bytes("rIdA") == b"A"


def test_image_bytes_arguments(core):
    doc = open_body(core, p(r(t("x"))))
    for bad in (b"name", 3, None):
        with pytest.raises(TypeError, match="argument 'name'"):
            doc.image_bytes(bad)
    with pytest.raises(TypeError):
        doc.image_bytes()
    with pytest.raises(TypeError):
        doc.image_bytes("a", "b")
    with pytest.raises(TypeError):
        doc.image_bytes(nam="a")


def test_table_dicts(core):
    merged = tbl(
        tr(tc(p(r(t("a"))), span=2, fill="FF8000", width=2400), tc(p(r(t("b"))), vmerge="restart"),
           header=True, height=300),
        tr(tc(p(r(t("c"))), p()), tc(vmerge="continue"), tc(vmerge="restart")),
        style="Grid",
    )
    gridded = tbl(tr(tc(p(r(t("x"))))), grid=[1000, 2000, 3000])
    doc = open_body(core, merged + gridded)
    table, grid_table = doc.tables()
    assert list(table) == TABLE_KEYS
    assert table["row_count"] == len(table["rows"]) == 2
    assert table["col_count"] == 3  # no grid: the first row's spans, 2 + 1
    assert table["grid_cols"] == []
    assert table["style"] == "Grid"
    first, second = table["rows"]
    assert list(first) == ROW_KEYS
    assert (first["height"], first["is_header"], second["height"], second["is_header"]) == (
        300, True, None, False)
    a, b = first["cells"]
    assert list(a) == CELL_KEYS
    assert (a["grid_span"], a["fill"], a["width"], a["width_points"]) == (2, "FF8000", 2400, 120.0)
    assert [(c["v_merge"], c["merged"]) for c in second["cells"]] == [
        ("none", False), ("continue", True), ("restart", False)]
    assert b["v_merge"] == "restart"
    assert second["cells"][0]["text"] == "c\n"
    assert [blk["kind"] for blk in second["cells"][0]["blocks"]] == ["paragraph", "paragraph"]

    assert grid_table["col_count"] == 3 and grid_table["grid_cols"] == [1000, 2000, 3000]


def test_table_without_rows_or_grid_has_no_columns(core):
    (table,) = open_body(core, "<w:tbl></w:tbl>").tables()
    assert (table["rows"], table["row_count"], table["col_count"]) == ([], 0, 0)


def test_row_text_holds_the_cells_own_strings(core):
    (table,) = open_body(core, tbl(tr(tc(p(r(t("left")))), tc(p(r(t("right"))))))).tables()
    row = table["rows"][0]
    assert row["text"] == ["left", "right"]
    for text, cell in zip(row["text"], row["cells"]):
        assert text is cell["text"]


def test_nested_tables(core):
    inner = tbl(tr(tc(p(r(t("deep"))))))
    outer = tbl(tr(tc(p(r(t("outer"))), inner)))
    (table,) = open_body(core, outer).tables()
    cell = table["rows"][0]["cells"][0]
    assert [b["kind"] for b in cell["blocks"]] == ["paragraph", "table"]
    assert cell["text"] == "outer"  # nested tables add nothing to the cell text
    assert cell["blocks"][1]["rows"][0]["cells"][0]["text"] == "deep"


def test_sections(core):
    body = (p(r(t("a"))) + f"<w:p><w:pPr>{sect(16838, 11906, orient='landscape', cols=2)}"
            "</w:pPr></w:p>" + p(r(t("b"))) + sect(12240, 15840, margins=(1, 2, 3, 4, 5, 6, 7)))
    first, second = open_body(core, body).sections()
    assert list(first) == SECTION_KEYS
    assert list(first["margins"]) == MARGIN_KEYS == list(first["margins_points"])
    assert (first["page_width"], first["page_height"], first["orientation"], first["cols"],
            first["end_block_index"]) == (16838, 11906, "landscape", 2, 2)
    assert second["page_width_points"] == 612.0 and second["page_height_points"] == 792.0
    assert second["orientation"] == "portrait"
    assert second["margins"] == dict(zip(MARGIN_KEYS, range(1, 8)))
    assert second["margins_points"] == {k: v / 20.0 for k, v in zip(MARGIN_KEYS, range(1, 8))}
    assert second["end_block_index"] == 3


def test_exports(core):
    doc = open_body(core, p(r(t("Title")), style="Heading1") + p(r(t("a < b & c"))) +
                    tbl(tr(tc(p(r(t("x")))), tc(p(r(t("y")))))))
    assert doc.text() == doc.to_text()
    assert "Title" in doc.text() and "x\ty" in doc.text()
    assert doc.to_markdown().startswith("# Title")
    assert "<h1>Title</h1>" in doc.to_html()
    assert "a &lt; b &amp; c" in doc.to_html()
    for method in (doc.text, doc.to_text, doc.to_markdown, doc.to_html, doc.body, doc.sections):
        with pytest.raises(TypeError):
            method(1)


def test_deeply_nested_tables_convert(core):
    # Far deeper than any real document: the conversion must neither crash nor lose the
    # outer levels.
    depth = 2000
    xml = p(r(t("bottom")))
    for _ in range(depth):
        xml = f"<w:tbl><w:tr><w:tc>{xml}</w:tc></w:tr></w:tbl>"
    doc = open_body(core, xml + p(r(t("after"))))
    body = doc.body()
    assert body[-1]["text"] == "after"
    levels = 0
    block = body[0]
    while block["kind"] == "table":
        levels += 1
        blocks = block["rows"][0]["cells"][0]["blocks"]
        if not blocks:
            break
        block = blocks[0]
    assert 1 <= levels <= depth
    assert doc.to_markdown()


def test_collector_state_is_kept(core):
    # Building the lists pauses the cyclic collector; whatever its state was, it is restored.
    import gc

    doc = open_body(core, p(r(t("x"))) + tbl(tr(tc())))
    assert gc.isenabled()
    doc.body(), doc.tables(), doc.sections()
    assert gc.isenabled()
    gc.disable()
    try:
        doc.body(), doc.paragraphs(), doc.sections()
        assert not gc.isenabled()
    finally:
        gc.enable()
