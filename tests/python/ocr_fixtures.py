"""Test fixtures for the OCR engine: small synthetic ONNX models and rendered text images.

Importable from the Python tests and runnable as a script by the C++ tests:

    ocr_fixtures.py det OUT.onnx
    ocr_fixtures.py cls OUT.onnx LOGIT0 LOGIT1
    ocr_fixtures.py rec OUT.onnx CLASSES INDEX[,INDEX...]
    ocr_fixtures.py cls-48x192 OUT.onnx IN.onnx
    ocr_fixtures.py render OUT.png WIDTH HEIGHT SPEC.json
"""

import json
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 11


def _save(graph, path):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)])
    model.ir_version = 6
    onnx.checker.check_model(model)
    onnx.save(model, path)


def _input():
    return helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 3, "h", "w"])


def make_det_model(path):
    """A detector that calls every dark pixel text: sigmoid(-4 * mean over channels)."""
    scale = numpy_helper.from_array(np.array([-4.0], dtype=np.float32), "scale")
    nodes = [
        helper.make_node("ReduceMean", ["x"], ["m"], axes=[1], keepdims=1),
        helper.make_node("Mul", ["m", "scale"], ["s"]),
        helper.make_node("Sigmoid", ["s"], ["prob"]),
    ]
    out = helper.make_tensor_value_info("prob", TensorProto.FLOAT, [1, 1, "h", "w"])
    _save(helper.make_graph(nodes, "det", [_input()], [out], [scale]), path)


def _constant_output(name, logits, path):
    """A model whose output is the given logits whatever the input (the input still flows in)."""
    zero = numpy_helper.from_array(np.array([0.0], dtype=np.float32), "zero")
    table = numpy_helper.from_array(logits.astype(np.float32), "table")
    nodes = [
        helper.make_node("GlobalAveragePool", ["x"], ["g"]),
        helper.make_node("ReduceMean", ["g"], ["r"], axes=[1, 2, 3], keepdims=0),
        helper.make_node("Mul", ["r", "zero"], ["z"]),
        helper.make_node("Add", ["table", "z"], ["out"]),
    ]
    out = helper.make_tensor_value_info("out", TensorProto.FLOAT, list(logits.shape))
    _save(helper.make_graph(nodes, name, [_input()], [out], [zero, table]), path)


def make_cls_model(path, logit0=5.0, logit1=0.0):
    _constant_output("cls", np.array([[logit0, logit1]]), path)


def rec_logits(classes, indices, high=20.0):
    """One time step per index (0 is the CTC blank), the index's logit high, the rest 0."""
    logits = np.zeros((1, len(indices), classes), dtype=np.float32)
    for t, k in enumerate(indices):
        logits[0, t, k] = high
    return logits


def make_rec_model(path, classes, indices):
    _constant_output("rec", rec_logits(classes, indices), path)


def _resampling_matrix(src, dst):
    """dst x src weights of the triangle filter (support widened when shrinking), rows summing to 1."""
    ratio = src / dst
    scale = max(ratio, 1.0)
    m = np.zeros((dst, src), dtype=np.float64)
    for i in range(dst):
        centre = (i + 0.5) * ratio
        for j in range(src):
            m[i, j] = max(0.0, 1.0 - abs((j + 0.5 - centre) / scale))
        m[i] /= m[i].sum()
    return m.astype(np.float32)


def adapt_cls_48x192(src, dst):
    """A classifier trained on 48 x 192 inputs (the v2 orientation classifier that stands in for
    the v5 one in the tests) behind a fixed resampling that takes the engine's 80 x 160 input: at
    80 x 160 it squeezes lines twice as much as it was trained for and turns upright ones."""
    model = onnx.load(src)
    graph = model.graph
    inner = graph.input[0].name
    cols = numpy_helper.from_array(_resampling_matrix(160, 192).T.copy(), "adapt_cols")
    rows = numpy_helper.from_array(_resampling_matrix(80, 48).T.copy(), "adapt_rows")
    nodes = [
        helper.make_node("MatMul", ["adapt_x", "adapt_cols"], ["adapt_wide"]),
        helper.make_node("Transpose", ["adapt_wide"], ["adapt_t"], perm=[0, 1, 3, 2]),
        helper.make_node("MatMul", ["adapt_t", "adapt_rows"], ["adapt_low"]),
        helper.make_node("Transpose", ["adapt_low"], [inner], perm=[0, 1, 3, 2]),
    ]
    body = nodes + list(graph.node)
    del graph.node[:]
    graph.node.extend(body)
    graph.initializer.extend([cols, rows])
    del graph.input[0]
    graph.input.insert(0, helper.make_tensor_value_info("adapt_x", TensorProto.FLOAT, [1, 3, 80, 160]))
    onnx.checker.check_model(model)
    onnx.save(model, dst)


def indices_for(text, keys_path):
    """CTC steps spelling text over a character list (line 1 is the blank), blanks between."""
    with open(keys_path, encoding="utf-8") as f:
        labels = f.read().split("\n")
    if labels and labels[-1] == "":
        labels.pop()
    where = {}
    for i, label in enumerate(labels):
        if i > 0:
            where.setdefault(label, i)
    steps = [0]
    for ch in text:
        steps += [where[ch], 0]
    return steps, len(labels)


FONTS = {
    "sans": "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "serif": "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf",
    "mono": "/usr/share/fonts/truetype/liberation/LiberationMono-Regular.ttf",
    "cjk": "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
}


def render(path, width, height, items):
    """Renders text items onto a white page.

    Each item: {"text", "x", "y", "size", "font" ("sans", "serif", "mono" or "cjk"),
    "angle" (degrees, counter-clockwise; optional)}, or {"line": [x0, y0, x1, y1]} for a ruling.
    """
    from PIL import Image, ImageDraw, ImageFont

    page = Image.new("RGB", (width, height), "white")
    for item in items:
        if "line" in item:
            ImageDraw.Draw(page).line(item["line"], fill="black", width=2)
            continue
        font_name = item.get("font", "sans")
        font = ImageFont.truetype(FONTS[font_name], item["size"])
        angle = item.get("angle", 0)
        if not angle:
            ImageDraw.Draw(page).text((item["x"], item["y"]), item["text"], fill="black", font=font)
            continue
        left, top, right, bottom = font.getbbox(item["text"])
        tile = Image.new("L", (right + 20, bottom + 20), 0)
        ImageDraw.Draw(tile).text((10, 10), item["text"], fill=255, font=font)
        tile = tile.rotate(angle, expand=True, resample=Image.BICUBIC)
        page.paste(Image.new("RGB", tile.size, "black"), (item["x"], item["y"]), tile)
    page.save(path)


def main(argv):
    kind = argv[1]
    if kind == "det":
        make_det_model(argv[2])
    elif kind == "cls":
        make_cls_model(argv[2], float(argv[3]), float(argv[4]))
    elif kind == "rec":
        make_rec_model(argv[2], int(argv[3]), [int(v) for v in argv[4].split(",")])
    elif kind == "cls-48x192":
        adapt_cls_48x192(argv[3], argv[2])
    elif kind == "render":
        with open(argv[5], encoding="utf-8") as f:
            render(argv[2], int(argv[3]), int(argv[4]), json.load(f))
    else:
        raise SystemExit("unknown fixture " + kind)


if __name__ == "__main__":
    main(sys.argv)
