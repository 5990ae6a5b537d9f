#!/usr/bin/env python3
"""Writes single-operator ONNX models (one float32 input [1, 3, H, W], every other operand a
constant) and their inputs into the folder given, plus cases.txt listing "name height width".
Each case exercises one operator form: an opset, an attribute form, broadcasting, odd shapes."""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

out_dir = sys.argv[1]
os.makedirs(out_dir, exist_ok=True)
rng = np.random.default_rng(1234)
cases = []


def const(name, arr):
    arr = np.asarray(arr)
    return numpy_helper.from_array(arr, name)


def case(name, opset, h, w, nodes, inits=(), outputs=("y",), lo=-2.0, hi=2.0):
    graph = helper.make_graph(
        list(nodes), name, [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 3, h, w])],
        [helper.make_tensor_value_info(o, TensorProto.FLOAT, None) for o in outputs],
        initializer=list(inits))
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", opset)])
    model.ir_version = 7
    with open(os.path.join(out_dir, name + ".onnx"), "wb") as f:
        f.write(model.SerializeToString())
    x = rng.uniform(lo, hi, size=(1, 3, h, w)).astype(np.float32)
    with open(os.path.join(out_dir, name + ".in"), "wb") as f:
        f.write(b"TVT1" + np.uint32(1).tobytes())
        nm = b"x"
        f.write(np.uint32(len(nm)).tobytes() + nm + np.uint32(0).tobytes() + np.uint32(4).tobytes())
        f.write(np.array([1, 3, h, w], dtype=np.int64).tobytes() + x.tobytes())
    cases.append(f"{name} {h} {w}")


N = helper.make_node
f32 = lambda *s: rng.uniform(-1, 1, size=s).astype(np.float32)

# elementwise unary
for op in ["Relu", "Sigmoid", "Tanh", "Exp", "Neg", "Abs", "Erf", "HardSwish"]:
    case(op.lower(), 14, 5, 7, [N(op, ["x"], ["y"])])
case("sqrt", 13, 4, 6, [N("Sqrt", ["x"], ["y"])], lo=0.0, hi=3.0)
case("hardsigmoid", 13, 5, 7, [N("HardSigmoid", ["x"], ["y"], alpha=0.3, beta=0.4)])
case("clip_attr_opset9", 9, 5, 7, [N("Clip", ["x"], ["y"], min=-0.5, max=0.7)])
case("clip_inputs_opset13", 13, 5, 7, [N("Clip", ["x", "lo", "hi"], ["y"])], [const("lo", np.float32(-0.3)), const("hi", np.float32(1.1))])
case("clip_max_only", 13, 5, 7, [N("Clip", ["x", "", "hi"], ["y"])], [const("hi", np.float32(0.2))])
# binary with broadcasting
for op in ["Add", "Sub", "Mul", "Div"]:
    case(op.lower() + "_channel", 14, 5, 7, [N(op, ["x", "b"], ["y"])], [const("b", f32(1, 3, 1, 1) + (3 if op == "Div" else 0))])
    case(op.lower() + "_row", 14, 5, 7, [N(op, ["b", "x"], ["y"])], [const("b", f32(7) + (3 if op == "Div" else 0))])
case("add_scalar", 9, 3, 3, [N("Add", ["x", "b"], ["y"])], [const("b", np.float32(0.5))])
case("mul_grid", 13, 4, 5, [N("Mul", ["x", "b"], ["y"])], [const("b", f32(3, 4, 1))])
case("add_bigger_b", 13, 1, 5, [N("Add", ["x", "b"], ["y"])], [const("b", f32(2, 1, 3, 1, 5))])
case("pow", 13, 4, 5, [N("Pow", ["x", "e"], ["y"])], [const("e", np.float32(2.0))], lo=0.1, hi=2.0)
case("pow_int_exponent", 13, 4, 5, [N("Pow", ["x", "e"], ["y"])], [const("e", np.int64(3))])
# comparisons, Where, Not, Cast
case("where_less", 13, 4, 5, [N("Less", ["x", "z"], ["c"]), N("Where", ["c", "x", "k"], ["y"])],
     [const("z", np.float32(0.1)), const("k", f32(5))])
case("where_greater_not", 13, 4, 5, [N("Greater", ["x", "z"], ["c"]), N("Not", ["c"], ["n"]), N("Where", ["n", "x", "z"], ["y"])],
     [const("z", np.float32(0.0))])
case("equal_cast", 13, 4, 5, [N("Cast", ["x"], ["i"], to=TensorProto.INT64), N("Equal", ["i", "z"], ["c"]),
                              N("Cast", ["c"], ["y"], to=TensorProto.FLOAT)], [const("z", np.int64(1))], lo=-3, hi=3)
# matrix products
case("matmul_const", 13, 4, 5, [N("MatMul", ["x", "w"], ["y"])], [const("w", f32(5, 6))])
case("matmul_batched_broadcast", 13, 4, 5, [N("MatMul", ["w", "x"], ["y"])], [const("w", f32(2, 1, 3, 4))])
case("matmul_vector", 13, 4, 5, [N("MatMul", ["x", "w"], ["y"])], [const("w", f32(5))])
case("matmul_runtime", 13, 4, 4, [N("Transpose", ["x"], ["t"], perm=[0, 1, 3, 2]), N("MatMul", ["x", "t"], ["y"])])
case("gemm_trans", 13, 1, 12, [N("Reshape", ["x", "s"], ["r"]), N("Gemm", ["r", "w", "c"], ["y"], transB=1, alpha=0.5, beta=2.0)],
     [const("s", np.array([3, 12], dtype=np.int64)), const("w", f32(7, 12)), const("c", f32(7))])
case("gemm_transA_noC_opset11", 11, 1, 12, [N("Reshape", ["x", "s"], ["r"]), N("Gemm", ["r", "w"], ["y"], transA=1)],
     [const("s", np.array([12, 3], dtype=np.int64)), const("w", f32(12, 4))])
case("gemm_m1", 13, 1, 12, [N("Reshape", ["x", "s"], ["r"]), N("Gemm", ["r", "w", "c"], ["y"])],
     [const("s", np.array([1, 36], dtype=np.int64)), const("w", f32(36, 5)), const("c", f32(1, 5))])
case("gemm_dense_transB", 13, 8, 16, [N("Reshape", ["x", "s"], ["r"]), N("Gemm", ["r", "w", "c"], ["g"], transB=1, alpha=0.7, beta=1.3),
                                       N("Relu", ["g"], ["y"])],
     [const("s", np.array([8, 48], dtype=np.int64)), const("w", f32(40, 48)), const("c", f32(40))])
case("gemm_dense_row", 13, 4, 16, [N("Reshape", ["x", "s"], ["r"]), N("Gemm", ["r", "w", "c"], ["y"])],
     [const("s", np.array([1, 192], dtype=np.int64)), const("w", f32(192, 10)), const("c", f32(1, 10))])
# convolutions
case("conv_basic", 11, 9, 11, [N("Conv", ["x", "w", "b"], ["y"], pads=[1, 1, 1, 1])], [const("w", f32(4, 3, 3, 3)), const("b", f32(4))])
case("conv_stride_dilation", 11, 13, 12, [N("Conv", ["x", "w"], ["y"], strides=[2, 3], dilations=[2, 1], pads=[1, 0, 2, 1])], [const("w", f32(5, 3, 3, 2))])
case("conv_depthwise", 11, 8, 9, [N("Conv", ["x", "w", "b"], ["y"], group=3, pads=[2, 2, 2, 2])], [const("w", f32(6, 1, 5, 5)), const("b", f32(6))])
case("conv_same_upper", 11, 7, 8, [N("Conv", ["x", "w"], ["y"], auto_pad="SAME_UPPER", strides=[2, 2])], [const("w", f32(2, 3, 3, 3))])
case("conv_relu_fused", 11, 6, 6, [N("Conv", ["x", "w"], ["c"]), N("Relu", ["c"], ["y"])], [const("w", f32(4, 3, 1, 1))])
case("conv_bn_hardswish", 11, 6, 7, [N("Conv", ["x", "w"], ["c"]), N("BatchNormalization", ["c", "s", "bb", "m", "v"], ["n"]),
                                     N("Add", ["n", "three"], ["a"]), N("Clip", ["a", "zero", "six"], ["k"]), N("Mul", ["n", "k"], ["p"]),
                                     N("Div", ["p", "six"], ["y"])],
     [const("w", f32(4, 3, 3, 3)), const("s", f32(4) + 1.5), const("bb", f32(4)), const("m", f32(4)), const("v", np.abs(f32(4)) + 0.5),
      const("three", np.float32(3)), const("zero", np.float32(0)), const("six", np.float32(6))])
# learnable affine blocks around a spelled-out hard-swish (as PP-LCNet exports them)
case("conv_affine_hardswish_affine", 11, 6, 7, [N("Conv", ["x", "w"], ["c"]), N("Mul", ["a", "c"], ["m"]), N("Add", ["m", "b"], ["p"]),
                                                N("Add", ["p", "three"], ["q"]), N("Clip", ["q", "zero", "six"], ["k"]), N("Mul", ["p", "k"], ["mm"]),
                                                N("Div", ["mm", "six"], ["hs"]), N("Mul", ["a2", "hs"], ["m2"]), N("Add", ["m2", "b2"], ["m3"]),
                                                N("Conv", ["m3", "w2"], ["c2"]), N("Sub", ["c2", "b"], ["s2"]), N("Relu", ["s2"], ["r2"]),
                                                N("Div", ["r2", "six"], ["y"])],
     [const("w", f32(4, 3, 3, 3)), const("a", np.array([0.9], dtype=np.float32)), const("b", np.array([0.5], dtype=np.float32)),
      const("three", np.float32(3)), const("zero", np.float32(0)), const("six", np.float32(6)), const("a2", np.array([0.4], dtype=np.float32)),
      const("b2", np.array([-0.1], dtype=np.float32)), const("w2", f32(5, 4, 3, 3))])
case("conv_chain_blocked", 11, 9, 9, [N("Conv", ["x", "w"], ["c"], pads=[1, 1, 1, 1]), N("Relu", ["c"], ["r"]),
                                      N("Conv", ["r", "w2"], ["c2"], group=4, pads=[1, 1, 1, 1]), N("Conv", ["c2", "w3"], ["y"])],
     [const("w", f32(12, 3, 3, 3)), const("w2", f32(12, 3, 3, 3)), const("w3", f32(5, 12, 1, 1))])
case("squeeze_excite", 13, 6, 7, [N("GlobalAveragePool", ["x"], ["g"]), N("Conv", ["g", "w1", "b1"], ["c1"]), N("Relu", ["c1"], ["r"]),
                                   N("Conv", ["r", "w2", "b2"], ["c2"]), N("HardSigmoid", ["c2"], ["h"], alpha=0.2, beta=0.5), N("Mul", ["x", "h"], ["y"])],
     [const("w1", f32(2, 3, 1, 1)), const("b1", f32(2)), const("w2", f32(3, 2, 1, 1)), const("b2", f32(3))])
case("conv_clip_opset9", 9, 6, 7, [N("Conv", ["x", "w"], ["c"]), N("Clip", ["c"], ["y"], min=0.0, max=0.5)], [const("w", f32(4, 3, 3, 3))])
case("conv_hardsigmoid", 13, 6, 7, [N("Conv", ["x", "w"], ["c"]), N("HardSigmoid", ["c"], ["y"])], [const("w", f32(4, 3, 3, 3))])
case("conv_1d", 13, 1, 10, [N("Reshape", ["x", "s"], ["r"]), N("Conv", ["r", "w"], ["y"], pads=[1, 1])],
     [const("s", np.array([1, 3, 10], dtype=np.int64)), const("w", f32(2, 3, 3))])
case("convtranspose_basic", 11, 4, 5, [N("ConvTranspose", ["x", "w", "b"], ["y"], strides=[2, 2])], [const("w", f32(3, 2, 2, 2)), const("b", f32(2))])
case("convtranspose_pads_outpad", 11, 4, 5, [N("ConvTranspose", ["x", "w"], ["y"], strides=[2, 2], pads=[1, 1, 1, 1], output_padding=[1, 1])],
     [const("w", f32(3, 4, 3, 3))])
case("convtranspose_group", 11, 4, 5, [N("ConvTranspose", ["x", "w"], ["y"], group=3, strides=[2, 1])], [const("w", f32(3, 2, 3, 3))])
case("convtranspose_output_shape", 11, 4, 5, [N("ConvTranspose", ["x", "w"], ["y"], strides=[2, 2], output_shape=[9, 10])], [const("w", f32(3, 2, 3, 3))])
case("convtranspose_bn_relu", 11, 4, 5, [N("ConvTranspose", ["x", "w", "b"], ["c"], strides=[2, 2], group=3),
                                          N("BatchNormalization", ["c", "s", "bb", "m", "v"], ["n"]), N("Relu", ["n"], ["y"])],
     [const("w", f32(3, 4, 2, 2)), const("b", f32(12)), const("s", f32(12)), const("bb", f32(12)), const("m", f32(12)),
      const("v", np.abs(f32(12)) + 0.5)])
case("convtranspose_tiled_sigmoid", 11, 4, 5, [N("ConvTranspose", ["x", "w"], ["c"], strides=[2, 2]), N("Sigmoid", ["c"], ["y"])],
     [const("w", f32(3, 1, 2, 2))])
case("batchnorm", 9, 5, 6, [N("BatchNormalization", ["x", "s", "b", "m", "v"], ["y"], epsilon=1e-3)],
     [const("s", f32(3)), const("b", f32(3)), const("m", f32(3)), const("v", np.abs(f32(3)) + 0.1)])
case("batchnorm_opset7", 7, 5, 6, [N("BatchNormalization", ["x", "s", "b", "m", "v"], ["y"])],
     [const("s", f32(3)), const("b", f32(3)), const("m", f32(3)), const("v", np.abs(f32(3)) + 0.1)])
# normalisation and reductions
case("softmax_opset11_axis1", 11, 4, 5, [N("Softmax", ["x"], ["y"], axis=1)])
case("softmax_opset13_axis1", 13, 4, 5, [N("Softmax", ["x"], ["y"], axis=1)])
case("softmax_opset13_last", 13, 4, 5, [N("Softmax", ["x"], ["y"])])
case("layernorm", 17, 4, 6, [N("LayerNormalization", ["x", "s", "b"], ["y"], epsilon=1e-5)], [const("s", f32(6)), const("b", f32(6))])
case("layernorm_axis2", 17, 4, 6, [N("LayerNormalization", ["x", "s"], ["y"], axis=2)], [const("s", f32(4, 6))])
case("reducemean_last", 13, 4, 6, [N("ReduceMean", ["x"], ["y"], axes=[-1])])
case("reducemean_middle_nokeep", 13, 4, 6, [N("ReduceMean", ["x"], ["y"], axes=[1, 2], keepdims=0)])
case("reducemean_opset18_input", 18, 4, 6, [N("ReduceMean", ["x", "a"], ["y"])], [const("a", np.array([2], dtype=np.int64))])
case("reducesum_opset13_input", 13, 4, 6, [N("ReduceSum", ["x", "a"], ["y"])], [const("a", np.array([1, 3], dtype=np.int64))])
case("reducesum_opset11_attr", 11, 4, 6, [N("ReduceSum", ["x"], ["y"], axes=[0, 1])])
case("reducemax_all", 13, 4, 6, [N("ReduceMax", ["x"], ["y"], keepdims=0)])
case("reducemax_axis", 13, 4, 6, [N("ReduceMax", ["x"], ["y"], axes=[2])])
# pooling
case("globalavgpool", 11, 7, 9, [N("GlobalAveragePool", ["x"], ["y"])])
case("avgpool_pads", 11, 7, 9, [N("AveragePool", ["x"], ["y"], kernel_shape=[3, 3], strides=[2, 2], pads=[1, 1, 1, 1])])
case("avgpool_include_pad", 11, 7, 9, [N("AveragePool", ["x"], ["y"], kernel_shape=[3, 2], pads=[1, 1, 1, 1], count_include_pad=1)])
case("avgpool_ceil", 11, 7, 8, [N("AveragePool", ["x"], ["y"], kernel_shape=[2, 2], strides=[2, 2], ceil_mode=1)])
case("maxpool", 11, 7, 9, [N("MaxPool", ["x"], ["y"], kernel_shape=[3, 3], strides=[2, 2], pads=[1, 1, 1, 1])])
case("maxpool_dilation_ceil", 12, 9, 9, [N("MaxPool", ["x"], ["y"], kernel_shape=[2, 2], strides=[2, 2], dilations=[2, 2], ceil_mode=1)])
case("maxpool_same", 9, 7, 8, [N("MaxPool", ["x"], ["y"], kernel_shape=[3, 3], strides=[2, 2], auto_pad="SAME_UPPER")])
# resampling
case("resize_nearest_opset11", 11, 4, 5, [N("Resize", ["x", "roi", "sc"], ["y"], mode="nearest")],
     [const("roi", np.array([], dtype=np.float32)), const("sc", np.array([1, 1, 2, 2], dtype=np.float32))])
case("resize_nearest_asym_floor", 13, 4, 5, [N("Resize", ["x", "", "sc"], ["y"], mode="nearest", coordinate_transformation_mode="asymmetric", nearest_mode="floor")],
     [const("sc", np.array([1, 1, 1.5, 2.5], dtype=np.float32))])
case("resize_linear_half_pixel", 13, 4, 5, [N("Resize", ["x", "", "sc"], ["y"], mode="linear")], [const("sc", np.array([1, 1, 2, 3], dtype=np.float32))])
case("resize_linear_align_sizes", 13, 4, 5, [N("Resize", ["x", "", "", "sz"], ["y"], mode="linear", coordinate_transformation_mode="align_corners")],
     [const("sz", np.array([1, 3, 7, 3], dtype=np.int64))])
case("resize_linear_pytorch_down", 13, 8, 9, [N("Resize", ["x", "", "sc"], ["y"], mode="linear", coordinate_transformation_mode="pytorch_half_pixel")],
     [const("sc", np.array([1, 1, 0.5, 0.75], dtype=np.float32))])
case("resize_opset10", 10, 4, 5, [N("Resize", ["x", "sc"], ["y"], mode="nearest")], [const("sc", np.array([1, 1, 2, 2], dtype=np.float32))])
case("upsample_opset9", 9, 4, 5, [N("Upsample", ["x", "sc"], ["y"], mode="nearest")], [const("sc", np.array([1, 1, 2, 3], dtype=np.float32))])
case("upsample_linear_opset9", 9, 4, 5, [N("Upsample", ["x", "sc"], ["y"], mode="linear")], [const("sc", np.array([1, 1, 2, 2], dtype=np.float32))])
case("upsample_opset7_attr", 7, 4, 5, [N("Upsample", ["x"], ["y"], mode="nearest", scales=[1.0, 1.0, 2.0, 2.0])])
# data movement and shape arithmetic
case("concat_split", 13, 4, 6, [N("Split", ["x", "sp"], ["a", "b"], axis=3), N("Concat", ["b", "a", "x"], ["y"], axis=3)],
     [const("sp", np.array([2, 4], dtype=np.int64))])
case("split_attr_opset11", 11, 4, 6, [N("Split", ["x"], ["a", "b", "c"], axis=1), N("Concat", ["c", "a"], ["y"], axis=2)])
case("split_equal_opset13", 13, 6, 4, [N("Split", ["x"], ["a", "b"], axis=2), N("Sub", ["a", "b"], ["y"])])
case("slice_steps", 13, 6, 8, [N("Slice", ["x", "st", "en", "ax", "sp"], ["y"])],
     [const("st", np.array([-1, 1], dtype=np.int64)), const("en", np.array([-100, 7], dtype=np.int64)),
      const("ax", np.array([2, 3], dtype=np.int64)), const("sp", np.array([-2, 3], dtype=np.int64))])
case("slice_opset9_attr", 9, 6, 8, [N("Slice", ["x"], ["y"], starts=[1, 2], ends=[3, 1000], axes=[1, 3])])
case("reshape_transpose", 13, 4, 6, [N("Reshape", ["x", "s"], ["r"]), N("Transpose", ["r"], ["y"], perm=[2, 0, 1])],
     [const("s", np.array([0, -1, 3], dtype=np.int64))])
case("reshape_opset4_attr", 4, 4, 6, [N("Reshape", ["x"], ["y"], shape=[3, 24])])
case("flatten_squeeze_unsqueeze", 13, 1, 6, [N("Flatten", ["x"], ["f"], axis=2), N("Unsqueeze", ["f", "a"], ["u"]), N("Squeeze", ["u", "a2"], ["y"])],
     [const("a", np.array([0, 3], dtype=np.int64)), const("a2", np.array([0], dtype=np.int64))])
case("squeeze_unsqueeze_opset11", 11, 1, 6, [N("Squeeze", ["x"], ["s"], axes=[2]), N("Unsqueeze", ["s"], ["y"], axes=[-1])])
case("gather_axis", 13, 4, 6, [N("Gather", ["x", "i"], ["y"], axis=3)], [const("i", np.array([[5, 0], [-1, 2]], dtype=np.int64))])
case("gather_runtime_indices", 13, 2, 3, [N("Shape", ["x"], ["s"]), N("Cast", ["x"], ["ix"], to=TensorProto.INT64), N("Abs", ["ix"], ["ai"]),
                                         N("Gather", ["x", "ai"], ["y"], axis=1)], lo=0.0, hi=2.9)
case("expand", 13, 1, 4, [N("Expand", ["x", "s"], ["y"])], [const("s", np.array([2, 1, 3, 1], dtype=np.int64))])
case("pad_constant", 13, 4, 5, [N("Pad", ["x", "p", "v"], ["y"])], [const("p", np.array([0, 0, 1, 2, 0, 1, 2, -1], dtype=np.int64)), const("v", np.float32(0.5))])
case("pad_reflect", 13, 4, 5, [N("Pad", ["x", "p"], ["y"], mode="reflect")], [const("p", np.array([0, 0, 2, 3, 0, 0, 3, 2], dtype=np.int64))])
case("pad_edge_opset2", 2, 4, 5, [N("Pad", ["x"], ["y"], mode="edge", pads=[0, 0, 1, 2, 0, 0, 2, 1])])
case("shape_arith", 13, 4, 6, [N("Shape", ["x"], ["s"]), N("Gather", ["s", "i"], ["g"]), N("Unsqueeze", ["g", "z"], ["u"]),
                               N("Concat", ["m1", "u"], ["t"], axis=0), N("Reshape", ["x", "t"], ["y"])],
     [const("i", np.array(3, dtype=np.int64)), const("z", np.array([0], dtype=np.int64)), const("m1", np.array([-1], dtype=np.int64))])
case("constantofshape_range", 13, 2, 4, [N("ConstantOfShape", ["s"], ["c"], value=helper.make_tensor("v", TensorProto.FLOAT, [1], [0.25])),
                                        N("Range", ["r0", "r1", "r2"], ["r"]), N("Cast", ["r"], ["rf"], to=TensorProto.FLOAT),
                                        N("Add", ["c", "rf"], ["k"]), N("Mul", ["x", "k"], ["y"])],
     [const("s", np.array([1, 3, 2, 4], dtype=np.int64)), const("r0", np.int64(1)), const("r1", np.int64(9)), const("r2", np.int64(2))])
case("identity_dropout", 13, 3, 3, [N("Identity", ["x"], ["i"]), N("Dropout", ["i"], ["y"])])
case("dropout_opset7_ratio", 7, 3, 3, [N("Dropout", ["x"], ["y"], ratio=0.3)])

with open(os.path.join(out_dir, "cases.txt"), "w") as f:
    f.write("\n".join(cases) + "\n")
