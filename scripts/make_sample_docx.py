#!/usr/bin/env python3
"""Writes the bundled sample document: a small .docx with headings, formatted runs, a list, a
plain table, a table with merged cells, a picture, a hyperlink and two sections.

The package is written byte for byte the same on every run (fixed entry dates and order).

usage: make_sample_docx.py OUTPUT.docx
"""

import struct
import sys
import zipfile
import zlib
from xml.sax.saxutils import escape

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
NS = (f'xmlns:w="{W}" xmlns:r="{R}" '
      'xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" '
      'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" '
      'xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture"')
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"


def png(width, height):
    """An RGB gradient as a PNG file."""
    rows = b"".join(
        b"\0" + bytes(v for x in range(width) for v in (x * 255 // width, y * 255 // height, 160))
        for y in range(height))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def run(text, *, bold=False, italic=False, color=None):
    props = ("<w:b/>" if bold else "") + ("<w:i/>" if italic else "")
    props += f'<w:color w:val="{color}"/>' if color else ""
    rpr = f"<w:rPr>{props}</w:rPr>" if props else ""
    return f'<w:r>{rpr}<w:t xml:space="preserve">{escape(text)}</w:t></w:r>'


def para(*runs, style=None, list_level=None, extra=""):
    props = f'<w:pStyle w:val="{style}"/>' if style else ""
    if list_level is not None:
        props += f'<w:numPr><w:ilvl w:val="{list_level}"/><w:numId w:val="1"/></w:numPr>'
    props += extra
    ppr = f"<w:pPr>{props}</w:pPr>" if props else ""
    return f"<w:p>{ppr}{''.join(runs)}</w:p>"


def cell(text, *, span=None, vmerge=None, fill=None, width=2400):
    props = f'<w:tcW w:w="{width}" w:type="dxa"/>'
    props += f'<w:gridSpan w:val="{span}"/>' if span else ""
    props += {"restart": '<w:vMerge w:val="restart"/>', "continue": "<w:vMerge/>"}.get(vmerge, "")
    props += f'<w:shd w:val="clear" w:color="auto" w:fill="{fill}"/>' if fill else ""
    content = para(run(text)) if text else "<w:p/>"
    return f"<w:tc><w:tcPr>{props}</w:tcPr>{content}</w:tc>"


def table(rows, grid, header_rows=1):
    out = ['<w:tbl><w:tblPr><w:tblStyle w:val="TableGrid"/></w:tblPr><w:tblGrid>']
    out += [f'<w:gridCol w:w="{w}"/>' for w in grid]
    out.append("</w:tblGrid>")
    for index, cells in enumerate(rows):
        header = "<w:trPr><w:tblHeader/></w:trPr>" if index < header_rows else ""
        out.append(f"<w:tr>{header}{''.join(cells)}</w:tr>")
    out.append("</w:tbl>")
    return "".join(out)


def picture(rel_id, cx, cy):
    return (
        f'<w:r><w:drawing><wp:inline><wp:extent cx="{cx}" cy="{cy}"/>'
        '<wp:docPr id="1" name="Gradient"/><a:graphic><a:graphicData '
        'uri="http://schemas.openxmlformats.org/drawingml/2006/picture"><pic:pic>'
        f'<pic:blipFill><a:blip r:embed="{rel_id}"/></pic:blipFill></pic:pic></a:graphicData>'
        "</a:graphic></wp:inline></w:drawing></w:r>")


def section(width, height, orient=None):
    orient_attr = f' w:orient="{orient}"' if orient else ""
    return (f'<w:sectPr><w:pgSz w:w="{width}" w:h="{height}"{orient_attr}/>'
            '<w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" '
            'w:header="720" w:footer="720" w:gutter="0"/><w:cols w:num="1"/></w:sectPr>')


def document_xml():
    body = [
        para(run("Quarterly field report"), style="Title"),
        para(run("This sample was written by tavrel's own generator. It has "),
             run("bold", bold=True), run(", "), run("italic", italic=True), run(" and "),
             run("red", color="C00000"), run(" text, a tab"), "<w:r><w:tab/></w:r>", run("stop and a line"),
             "<w:r><w:br/></w:r>", run("break inside one paragraph.")),
        para(run("Findings"), style="Heading1"),
        para(run("Readings were taken at three stations."), list_level=0),
        para(run("Station B was offline for two days."), list_level=1),
        para(run("All values are in degrees Celsius."), list_level=0),
        para(run("Measurements"), style="Heading2"),
        table([
            [cell("Station", fill="D9E2F3"), cell("Min", fill="D9E2F3"), cell("Max", fill="D9E2F3")],
            [cell("A"), cell("4.5"), cell("19.0")],
            [cell("B | north"), cell("3.0"), cell("17.5")],
        ], [2400, 2400, 2400]),
        para(run("Schedule")),
        table([
            [cell("Week"), cell("Tasks", span=2, width=4800)],
            [cell("1", vmerge="restart"), cell("Calibrate"), cell("Survey")],
            [cell("", vmerge="continue"), cell("Report", span=2, width=4800)],
        ], [2400, 2400, 2400]),
        para(run("Figure 1: "), picture("rIdImage1", 1828800, 914400)),
        para(run("The station map is at "),
             f'<w:hyperlink r:id="rIdLink1">{run("the project page")}</w:hyperlink>',
             run(".")),
        para(run("中文段落：温度读数按站点汇总。"), extra=section(12240, 15840)),
        para(run("Appendix"), style="Heading1"),
        para(run("The last section is landscape.")),
        section(15840, 12240, orient="landscape"),
    ]
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            f"<w:document {NS}><w:body>{''.join(body)}</w:body></w:document>")


def styles_xml():
    def style(style_id, name, size, based_on=None):
        base = f'<w:basedOn w:val="{based_on}"/>' if based_on else ""
        return (f'<w:style w:type="paragraph" w:styleId="{style_id}"><w:name w:val="{name}"/>'
                f'{base}<w:rPr><w:b/><w:sz w:val="{size}"/></w:rPr></w:style>')

    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            f'<w:styles xmlns:w="{W}"><w:docDefaults><w:rPrDefault><w:rPr>'
            '<w:rFonts w:ascii="Liberation Sans" w:hAnsi="Liberation Sans"/><w:sz w:val="22"/>'
            '</w:rPr></w:rPrDefault></w:docDefaults>'
            '<w:style w:type="paragraph" w:default="1" w:styleId="Normal">'
            '<w:name w:val="Normal"/></w:style>'
            + style("Title", "Title", 48, "Normal") + style("Heading1", "heading 1", 32, "Normal")
            + style("Heading2", "heading 2", 26, "Heading1") + "</w:styles>")


def numbering_xml():
    levels = "".join(
        f'<w:lvl w:ilvl="{i}"><w:start w:val="1"/><w:numFmt w:val="bullet"/>'
        f'<w:lvlText w:val="{mark}"/><w:pPr><w:ind w:left="{720 * (i + 1)}" w:hanging="360"/>'
        "</w:pPr></w:lvl>" for i, mark in enumerate("•◦"))
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            f'<w:numbering xmlns:w="{W}"><w:abstractNum w:abstractNumId="0">{levels}'
            '</w:abstractNum><w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num>'
            "</w:numbering>")


def package():
    parts = {
        "[Content_Types].xml": (
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>'
            '<Default Extension="png" ContentType="image/png"/>'
            '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>'
            '<Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>'
            '<Override PartName="/word/numbering.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml"/>'
            "</Types>"),
        "_rels/.rels": (
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            f'<Relationship Id="rId1" Type="{REL}/officeDocument" Target="word/document.xml"/>'
            "</Relationships>"),
        "word/document.xml": document_xml(),
        "word/styles.xml": styles_xml(),
        "word/numbering.xml": numbering_xml(),
        "word/_rels/document.xml.rels": (
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            f'<Relationship Id="rIdStyles" Type="{REL}/styles" Target="styles.xml"/>'
            f'<Relationship Id="rIdNumbering" Type="{REL}/numbering" Target="numbering.xml"/>'
            f'<Relationship Id="rIdImage1" Type="{REL}/image" Target="media/image1.png"/>'
            f'<Relationship Id="rIdLink1" Type="{REL}/hyperlink" '
            'Target="https://example.org/stations" TargetMode="External"/>'
            "</Relationships>"),
        "word/media/image1.png": png(64, 32),
    }
    return parts


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    with zipfile.ZipFile(argv[1], "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in package().items():
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
