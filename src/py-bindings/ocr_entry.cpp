// The OCR entry points of the module: ocr_image on the process-wide engine slot shared_ocr, and
// reconstruct_image_table on a fresh engine per call. Both copy their bytes and resolve the model
// directory with the interpreter lock held, then do all OCR work with it released.
#include <memory>
#include <mutex>

#include "doc-ocr/ocr.hpp"
#include "paddle/model.hpp"
#include "py-bindings/errors.hpp"
#include "py-bindings/module.hpp"

namespace tavrel::py {

namespace {

// The process-wide engine of ocr_image: created by the first call, kept until the process ends
// (never torn down at exit), its per-size model caches filling as sizes are met.
struct SharedOcr {
  std::mutex lock;
  bool poisoned = false;  // an internal failure unwound through a call holding the lock
  std::unique_ptr<paddle::OcrEngine> engine;
};

// Set up on first use; called only with the interpreter lock released, so a thread waiting for
// the once-only initialisation never holds it.
SharedOcr& shared_ocr() {
  static SharedOcr* slot = new SharedOcr;
  return *slot;
}

// Holds the engine lock; poisons it when an exception unwinds through the holder.
class EngineLock {
 public:
  explicit EngineLock(SharedOcr& slot) : slot_(slot), held_(slot.lock), unwinding_(std::uncaught_exceptions()) {}
  EngineLock(const EngineLock&) = delete;
  EngineLock& operator=(const EngineLock&) = delete;
  ~EngineLock() {
    if (std::uncaught_exceptions() > unwinding_) slot_.poisoned = true;
  }

 private:
  SharedOcr& slot_;
  std::unique_lock<std::mutex> held_;
  int unwinding_;
};

doc_core::DocResult<std::vector<doc_ocr::OcrBox>> ocr_shared_nogil(std::span<const std::uint8_t> data,
                                                                   const std::string& model_dir) {
  return without_gil([&]() -> doc_core::DocResult<std::vector<doc_ocr::OcrBox>> {
    SharedOcr& slot = shared_ocr();
    EngineLock held(slot);
    if (slot.poisoned) return std::unexpected(doc_core::DocError::ocr("OCR engine mutex poisoned"));
    if (!slot.engine) slot.engine = std::make_unique<paddle::OcrEngine>();
    return doc_ocr::ocr_image_bytes(*slot.engine, data, model_dir);
  });
}

doc_core::DocResult<std::vector<doc_ocr::ImageTable>> reconstruct_nogil(std::span<const std::uint8_t> data,
                                                                        const doc_ocr::TableOptions& options,
                                                                        const std::string& model_dir) {
  return without_gil([&] { return doc_ocr::reconstruct_image_tables(data, options, model_dir); });
}

Ref float_tuple(const std::array<double, 4>& values) {
  Ref tuple = created(PyTuple_New(4));
  for (Py_ssize_t i = 0; i < 4; ++i) {
    Ref item = to_float(values[static_cast<std::size_t>(i)]);
    // PyTuple_SetItem steals the reference, also on failure.
    check_status(PyTuple_SetItem(tuple.get(), i, item.release()));
  }
  return tuple;
}

Ref float_list(const std::vector<double>& values) {
  Ref list = new_list();
  for (double v : values) list_append(list.get(), to_float(v));
  return list;
}

PyObject* fn_ocr_image(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_object("ocr_image", [&]() -> Returned {
    static constexpr Param params[] = {{"data"}};
    PyObject* values[1];
    parse_args("ocr_image", params, args, nargs, kwnames, values);
    auto boxes = [&] {
      std::vector<std::uint8_t> data = bytes_arg(values[0], "data");
      // Read here, with the interpreter lock held: Python code changes os.environ only while
      // holding it, and the worker threads must never read the environment themselves.
      const std::string model_dir = paddle::model_dir_from_environment();
      return ocr_shared_nogil(data, model_dir);
    }();
    if (!boxes) return std::unexpected(doc_error_to_pyerr(std::move(boxes.error())));
    Ref list = new_list();
    for (const doc_ocr::OcrBox& box : *boxes) {
      DictBuilder dict;
      dict.set("text", to_str(box.text));
      dict.set("bbox", float_tuple(box.bbox));
      dict.set("confidence", to_float(static_cast<double>(box.confidence)));
      list_append(list.get(), dict.finish());
    }
    return list;
  });
}

PyObject* fn_reconstruct_image_table(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call_object("reconstruct_image_table", [&]() -> Returned {
    static constexpr Param params[] = {{"data"}};
    PyObject* values[1];
    parse_args("reconstruct_image_table", params, args, nargs, kwnames, values);
    auto tables = [&] {
      std::vector<std::uint8_t> data = bytes_arg(values[0], "data");
      const doc_ocr::TableOptions options{0.5, 0.7, 0.0F};
      const std::string model_dir = paddle::model_dir_from_environment();
      return reconstruct_nogil(data, options, model_dir);
    }();
    if (!tables) return std::unexpected(doc_error_to_pyerr(std::move(tables.error())));
    Ref list = new_list();
    for (const doc_ocr::ImageTable& table : *tables) {
      Ref cells = new_list();
      for (const doc_ocr::ImageTableCell& cell : table.cells) {
        DictBuilder c;
        c.set("row", to_uint(cell.row));
        c.set("col", to_uint(cell.col));
        c.set("row_span", to_uint(cell.row_span));
        c.set("col_span", to_uint(cell.col_span));
        c.set("bbox", float_tuple(cell.bbox));
        c.set("text", to_str(cell.text));
        c.set("confidence", to_float(static_cast<double>(cell.confidence)));
        list_append(cells.get(), c.finish());
      }
      DictBuilder t;
      t.set("bbox", float_tuple(table.bbox));
      t.set("row_count", to_uint(table.row_count));
      t.set("col_count", to_uint(table.col_count));
      t.set("cols", float_list(table.cols));
      t.set("rows", float_list(table.rows));
      t.set("cells", cells);
      list_append(list.get(), t.finish());
    }
    return list;
  });
}

PyMethodDef ocr_functions[] = {
    {"ocr_image", as_cfunction(fn_ocr_image), METH_FASTCALL | METH_KEYWORDS,
     "ocr_image(data)\n"
     "--\n"
     "\n"
     "对一张图片的编码字节(PNG / JPEG / TIFF / BMP)做本地 OCR,返回 `list[dict]`,每项含\n"
     "`text` / `bbox` / `confidence`。推理在释放 GIL 下进行(本地、离线、确定性),并复用\n"
     "进程级缓存的引擎(见 [`shared_ocr`]),模型只加载一次。"},
    {"reconstruct_image_table", as_cfunction(fn_reconstruct_image_table), METH_FASTCALL | METH_KEYWORDS,
     "reconstruct_image_table(data)\n"
     "--\n"
     "\n"
     "把一张**图片里的表格**(扫描件/截图)从 OCR 文字框重建成网格,返回 `list[dict]`,每张\n"
     "表含 `row_count` / `col_count` / `cols` / `rows` / `cells`(每格 `row`/`col`/`row_span`/\n"
     "`col_span`/`bbox`/`text`/`confidence`)。OCR 在释放 GIL 下进行。"},
};

}  // namespace

void add_ocr_functions(PyObject* module) {
  for (PyMethodDef& definition : ocr_functions) add_function(module, &definition);
}

}  // namespace tavrel::py
