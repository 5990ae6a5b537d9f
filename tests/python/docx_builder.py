"""Small .docx packages written in the tests, one XML snippet at a time."""

import io
import zipfile
from xml.sax.saxutils import escape, quoteattr

NAMESPACES = (
    'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" '
    'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" '
    'xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" '
    'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" '
    'xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture"'
)
IMAGE_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image"


def package(body, *, rels=(), media=None, extra=None):
    """A .docx holding `body` (the children of w:body), relationships given as (id, target)
    pairs, media as {bare name: bytes} and any extra parts as {name: bytes or str}."""
    document = (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        f"<w:document {NAMESPACES}><w:body>{body}</w:body></w:document>"
    )
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types/>')
        z.writestr("word/document.xml", document)
        if rels:
            items = "".join(
                f"<Relationship Id={quoteattr(rid)} Type={quoteattr(IMAGE_REL)} "
                f"Target={quoteattr(target)}/>"
                for rid, target in rels
            )
            z.writestr(
                "word/_rels/document.xml.rels",
                '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/'
                f'package/2006/relationships">{items}</Relationships>',
            )
        for name, data in (media or {}).items():
            z.writestr(f"word/media/{name}", data)
        for name, data in (extra or {}).items():
            z.writestr(name, data)
    return out.getvalue()


def p(*runs, style=None, jc=None, ilvl=None, num_id=None):
    props = ""
    if style is not None:
        props += f"<w:pStyle w:val={quoteattr(style)}/>"
    if ilvl is not None or num_id is not None:
        props += "<w:numPr>"
        if ilvl is not None:
            props += f'<w:ilvl w:val="{ilvl}"/>'
        if num_id is not None:
            props += f'<w:numId w:val="{num_id}"/>'
        props += "</w:numPr>"
    if jc is not None:
        props += f"<w:jc w:val={quoteattr(jc)}/>"
    ppr = f"<w:pPr>{props}</w:pPr>" if props else ""
    return f"<w:p>{ppr}{''.join(runs)}</w:p>"


def r(*content, bold=False, italic=False, underline=False, color=None, half_points=None,
      font=None):
    props = ""
    if font is not None:
        props += f"<w:rFonts w:ascii={quoteattr(font)}/>"
    if bold:
        props += "<w:b/>"
    if italic:
        props += "<w:i/>"
    if underline:
        props += '<w:u w:val="single"/>'
    if color is not None:
        props += f'<w:color w:val="{color}"/>'
    if half_points is not None:
        props += f'<w:sz w:val="{half_points}"/>'
    rpr = f"<w:rPr>{props}</w:rPr>" if props else ""
    return f"<w:r>{rpr}{''.join(content)}</w:r>"


def t(text):
    return f'<w:t xml:space="preserve">{escape(text)}</w:t>'


TAB = "<w:tab/>"


def br(kind=None):
    return f'<w:br w:type="{kind}"/>' if kind else "<w:br/>"


def drawing(rel_id, cx=None, cy=None):
    extent = f'<wp:extent cx="{cx}" cy="{cy}"/>' if cx is not None else ""
    return (
        f"<w:drawing><wp:inline>{extent}<a:graphic><a:graphicData><pic:pic><pic:blipFill>"
        f'<a:blip r:embed="{rel_id}"/></pic:blipFill></pic:pic></a:graphicData></a:graphic>'
        "</wp:inline></w:drawing>"
    )


def tbl(*rows, grid=None, style=None):
    props = f"<w:tblPr><w:tblStyle w:val={quoteattr(style)}/></w:tblPr>" if style else ""
    grid_xml = ""
    if grid is not None:
        grid_xml = "<w:tblGrid>" + "".join(f'<w:gridCol w:w="{w}"/>' for w in grid) + "</w:tblGrid>"
    return f"<w:tbl>{props}{grid_xml}{''.join(rows)}</w:tbl>"


def tr(*cells, header=False, height=None):
    props = ""
    if header:
        props += "<w:tblHeader/>"
    if height is not None:
        props += f'<w:trHeight w:val="{height}"/>'
    trpr = f"<w:trPr>{props}</w:trPr>" if props else ""
    return f"<w:tr>{trpr}{''.join(cells)}</w:tr>"


def tc(*blocks, span=None, vmerge=None, fill=None, width=None):
    props = ""
    if width is not None:
        props += f'<w:tcW w:w="{width}" w:type="dxa"/>'
    if span is not None:
        props += f'<w:gridSpan w:val="{span}"/>'
    if vmerge == "restart":
        props += '<w:vMerge w:val="restart"/>'
    elif vmerge == "continue":
        props += "<w:vMerge/>"
    if fill is not None:
        props += f'<w:shd w:val="clear" w:color="auto" w:fill="{fill}"/>'
    tcpr = f"<w:tcPr>{props}</w:tcPr>" if props else ""
    return f"<w:tc>{tcpr}{''.join(blocks) or '<w:p/>'}</w:tc>"


def sect(width, height, *, orient=None, margins=(1440, 1440, 1440, 1440, 720, 720, 0), cols=None):
    top, right, bottom, left, header, footer, gutter = margins
    orient_xml = f' w:orient="{orient}"' if orient else ""
    cols_xml = f'<w:cols w:num="{cols}"/>' if cols else ""
    return (
        f'<w:sectPr><w:pgSz w:w="{width}" w:h="{height}"{orient_xml}/>'
        f'<w:pgMar w:top="{top}" w:right="{right}" w:bottom="{bottom}" w:left="{left}" '
        f'w:header="{header}" w:footer="{footer}" w:gutter="{gutter}"/>{cols_xml}</w:sectPr>'
    )
