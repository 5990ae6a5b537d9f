// OCR benchmark: our pipeline against Tesseract 5 on the same rendered images.
//
// Our side runs ocr_image_bytes (what ocr_image runs) on an engine over the PP-OCRv4 models and
// their character list; the first call, which loads and prepares the models, is timed apart from
// the warm calls. Tesseract runs as its command-line program (eng+chi_sim), one process per
// image, as a user would run it. Character error rate: edit distance over code points divided by
// the length of the known text, once with white space runs collapsed to one space and once with
// all white space removed. Our side runs in a child process of its own, so its peak resident
// memory (that of one engine doing one image, first call and warm calls) stands beside
// Tesseract's. The page is measured once more while busy loops, started and stopped here, hold
// half of the cores, the same for both engines. Last, one engine reads 100 pieces of the page,
// each of another size, in one process: its peak and final resident memory, and what its plan
// caches and working-memory budget hold at the end against their budgets, show whether memory
// stays bounded when every image needs plans of its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../background_load.hpp"
#include "codec/image.hpp"
#include "doc-ocr/ocr.hpp"

namespace fs = std::filesystem;
using namespace tavrel;

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::u32string to_u32(const std::string& s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t n = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1f) : n == 3 ? (c & 0x0f) : (c & 0x07);
    for (std::size_t k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    out.push_back(cp);
    i += n;
  }
  return out;
}

std::u32string normalise(const std::string& s, bool drop_spaces) {
  std::u32string out;
  bool space = false;
  for (char32_t c : to_u32(s)) {
    const bool ws = c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == 0x3000 || c == '\f';
    if (ws) {
      space = true;
      continue;
    }
    if (space && !drop_spaces && !out.empty()) out.push_back(' ');
    space = false;
    out.push_back(c);
  }
  return out;
}

double cer(const std::string& truth, const std::string& got, bool drop_spaces) {
  const std::u32string a = normalise(truth, drop_spaces);
  const std::u32string b = normalise(got, drop_spaces);
  std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    }
    std::swap(prev, cur);
  }
  return a.empty() ? 0.0 : static_cast<double>(prev[b.size()]) / static_cast<double>(a.size());
}

struct Image {
  std::string name;
  std::uint32_t width, height;
  std::string spec;   // JSON for the renderer
  std::string truth;  // lines joined by line feeds
};

std::string json_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

Image page() {
  const char* english[] = {
      "Quarterly report on regional sales and service quality",  "The committee met on the third of March to review",
      "progress against the goals agreed in the previous year.",  "Revenue grew by 12 percent while costs stayed flat,",
      "mainly because of lower freight rates and fewer returns.",  "Customer satisfaction rose to 87 points on the index.",
      "Three new branches opened in the north and two in the",    "south; each reached break-even within nine months.",
      "Staff turnover fell from 14 to 9 percent after the new",   "training programme started in the second quarter.",
      "The board approved a budget of 4.2 million for 2025,",     "of which 1.1 million is reserved for digital tools.",
      "Open questions remain about supplier contracts that",      "expire at the end of the year and must be renewed.",
      "A working group will report back before the summer.",      "Please send comments to the secretary by Friday.",
      "Section two summarises the figures for each region.",      "North: 18,400 orders, average value 312 per order.",
      "South: 15,920 orders, average value 298 per order.",       "East: 11,305 orders, average value 341 per order.",
      "West: 9,870 orders, average value 287 per order.",         "Online sales now account for 41 percent of orders.",
      "Delivery times improved from 4.1 to 3.2 days on average.", "Complaints were mostly about packaging and labels.",
      "The pilot with reusable crates will be extended.",         "Energy use per order dropped by about one fifth.",
      "Next steps are listed at the end of this document.",       "All numbers are provisional until the audit closes.",
      "Prepared by the planning office, version 1.3, page 1.",    "Appendix A lists the stores included in the survey.",
      "Appendix B explains how the index is calculated.",          "Questions about this report may be raised at the",
      "next general meeting or sent in writing beforehand.",       "Thank you to everyone who contributed their time.",
      "End of the summary; detailed tables follow overleaf.",      "Document reference QR-2024-117, internal use only.",
  };
  const char* chinese[] = {"季度销售与服务质量报告", "各地区的订单数量稳步增长", "客户满意度达到新的水平",
                           "下一步计划见本文末尾"};
  Image img{"page", 1240, 1754, "[", ""};
  int y = 60;
  std::size_t e = 0, c = 0;
  for (int i = 0; i < 40; ++i) {
    const bool zh = i % 10 == 9;
    const std::string text = zh ? chinese[c++] : english[e++];
    const char* font = zh ? "cjk" : (i % 3 == 0 ? "sans" : "serif");
    const int size = zh ? 30 : (i % 4 == 0 ? 30 : 26);
    if (i > 0) img.spec += ",";
    img.spec += "{\"text\": \"" + json_escape(text) + "\", \"x\": 90, \"y\": " + std::to_string(y) +
                ", \"size\": " + std::to_string(size) + ", \"font\": \"" + font + "\"}";
    img.truth += text + "\n";
    y += 41;
  }
  img.spec += "]";
  return img;
}

Image table() {
  const std::vector<std::vector<std::string>> rows = {
      {"Item", "Region", "Units", "Price"},   {"Apples", "North", "1200", "3.50"}, {"Pears", "South", "860", "4.25"},
      {"Plums", "East", "430", "5.10"},       {"Cherries", "West", "275", "9.80"}, {"Grapes", "North", "990", "6.40"},
      {"Lemons", "South", "1510", "2.20"},    {"Total", "All", "5265", "4.46"},
  };
  Image img{"table", 1000, 700, "[", ""};
  const int x0 = 60, y0 = 60, cw = 220, rh = 70;
  bool first = true;
  auto add = [&](const std::string& item) {
    if (!first) img.spec += ",";
    first = false;
    img.spec += item;
  };
  for (std::size_t r = 0; r <= rows.size(); ++r) {
    const int y = y0 + static_cast<int>(r) * rh;
    add("{\"line\": [" + std::to_string(x0) + ", " + std::to_string(y) + ", " + std::to_string(x0 + 4 * cw) + ", " +
        std::to_string(y) + "]}");
  }
  for (int c = 0; c <= 4; ++c) {
    const int x = x0 + c * cw;
    add("{\"line\": [" + std::to_string(x) + ", " + std::to_string(y0) + ", " + std::to_string(x) + ", " +
        std::to_string(y0 + static_cast<int>(rows.size()) * rh) + "]}");
  }
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < 4; ++c) {
      add("{\"text\": \"" + rows[r][c] + "\", \"x\": " + std::to_string(x0 + 20 + static_cast<int>(c) * cw) +
          ", \"y\": " + std::to_string(y0 + 18 + static_cast<int>(r) * rh) + ", \"size\": 30, \"font\": \"serif\"}");
      img.truth += rows[r][c] + (c == 3 ? "\n" : " ");
    }
  }
  img.spec += "]";
  return img;
}

std::string run_command(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Runs `argv` (no shell) with its standard output in `out`; its peak resident memory in KB, or -1.
long run_measured(const std::vector<std::string>& args, const fs::path& out) {
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::FILE* f = std::freopen(out.c_str(), "w", stdout);
    std::FILE* n = std::freopen("/dev/null", "w", stderr);
    (void)f;
    (void)n;
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  if (pid < 0) return -1;
  int status = 0;
  rusage ru{};
  if (::wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return ru.ru_maxrss;
}

struct Figures {
  double first = 0, warm = 0;
  long peak_kb = -1;
  std::string text;
  std::size_t lines = 0;
};

// Our side, in this process (a child started for one image): prints first and warm seconds and
// the line count, then the text.
int ocr_child(const fs::path& png, const fs::path& work, int repeat) {
  const fs::path models = fs::path(TAVREL_TEST_DATA_DIR) / "models";
  std::string keys = read_all(models / "keys.txt");
  if (!keys.empty() && keys.back() != '\n') keys.push_back('\n');
  const std::string list = "blank\n" + keys + " \n";
  const std::string bytes = read_all(png);
  const std::span data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  // A new engine: the first call loads and prepares the models for this image's sizes.
  auto engine = paddle::OcrEngine::with_character_list(list);
  double t = now();
  auto boxes = doc_ocr::ocr_image_bytes(*engine, data, work.string());
  const double first = now() - t;
  if (!boxes) {
    std::fprintf(stderr, "bench-ocr: %s\n", boxes.error().text().c_str());
    return 1;
  }
  double warm = 1e30;
  for (int i = 0; i < repeat; ++i) {
    t = now();
    boxes = doc_ocr::ocr_image_bytes(*engine, data, work.string());
    warm = std::min(warm, now() - t);
  }
  if (!boxes) return 1;
  std::printf("%f %f %zu\n", first, warm, boxes->size());
  for (const auto& b : *boxes) std::printf("%s\n", b.text.c_str());
  return 0;
}

long status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return -1;
}

// The pieces: the page's top-left corner cut to 100 sizes, from 500 x 300 up to nearly the
// whole page, so that detection and recognition see new input sizes all the time.
int sizes_child(const fs::path& png, const fs::path& work) {
  const fs::path models = fs::path(TAVREL_TEST_DATA_DIR) / "models";
  std::string keys = read_all(models / "keys.txt");
  if (!keys.empty() && keys.back() != '\n') keys.push_back('\n');
  auto engine = paddle::OcrEngine::with_character_list("blank\n" + keys + " \n");
  const std::string bytes = read_all(png);
  auto page = codec::decode_image(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (!page) return 1;
  const double t = now();
  long after_ten = 0;
  std::size_t lines = 0;
  for (std::uint32_t i = 0; i < 100; ++i) {
    const std::uint32_t w = std::min(page->width, 500 + 7 * i), h = std::min(page->height, 300 + 14 * i);
    codec::RgbImage piece{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
    for (std::uint32_t y = 0; y < h; ++y)
      std::copy_n(page->pixels.data() + std::size_t{y} * page->width * 3, std::size_t{w} * 3, piece.pixels.data() + std::size_t{y} * w * 3);
    auto got = engine->ocr(piece, work.string());
    if (!got) {
      std::fprintf(stderr, "bench-ocr: %s\n", got.error().text().c_str());
      return 1;
    }
    lines += got->size();
    if (i == 9) after_ten = status_kb("VmRSS:");
  }
  std::printf("%f %ld %ld %zu %zu %zu %zu\n", now() - t, after_ten, status_kb("VmRSS:"), engine->det_plan_keys().size(),
              engine->rec_plan_keys().size(), engine->working_memory_held(), lines);
  return 0;
}

Figures ours(const char* self, const fs::path& png, const fs::path& work, int repeat) {
  Figures f;
  const fs::path out = work / "ours.txt";
  f.peak_kb = run_measured({self, "--child", png.string(), work.string(), std::to_string(repeat)}, out);
  if (f.peak_kb < 0) return f;
  const std::string text = read_all(out);
  if (std::sscanf(text.c_str(), "%lf %lf %zu", &f.first, &f.warm, &f.lines) != 3) f.peak_kb = -1;
  const std::size_t lf = text.find('\n');
  f.text = lf == std::string::npos ? std::string() : text.substr(lf + 1);
  return f;
}

Figures tesseract(const fs::path& png, const fs::path& work, int repeat) {
  Figures f;
  f.warm = 1e30;
  const fs::path out = work / "tesseract.txt";
  for (int i = 0; i < repeat; ++i) {
    const double t = now();
    const long peak = run_measured({"tesseract", png.string(), "-", "-l", "eng+chi_sim"}, out);
    if (peak < 0) {
      f.peak_kb = -1;
      return f;
    }
    f.warm = std::min(f.warm, now() - t);
    f.peak_kb = std::max(f.peak_kb, peak);
  }
  f.text = read_all(out);
  for (char c : f.text) f.lines += c == '\n' ? 1 : 0;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--child") return ocr_child(argv[2], argv[3], std::max(1, std::atoi(argv[4])));
  if (argc == 4 && std::string(argv[1]) == "--sizes") return sizes_child(argv[2], argv[3]);
  int repeat = 3;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--repeat") repeat = std::max(1, std::atoi(argv[i + 1]));
  }
  const fs::path models = fs::path(TAVREL_TEST_DATA_DIR) / "models";
  if (!fs::exists(models / ".complete")) {
    std::printf("bench-ocr: PP-OCRv4 models missing in %s; run scripts/fetch-test-data.sh\n", models.c_str());
    return 0;
  }
  const fs::path work = fs::temp_directory_path() / ("tavrel-bench-ocr-" + std::to_string(::getpid()));
  fs::create_directories(work);
  fs::copy_file(models / "det.onnx", work / "ppocrv5_det.onnx");
  // The v2 classifier behind a resampling to the 48 x 192 input it was trained for.
  const std::string adapt = std::string(TAVREL_PYTHON3) + " " + TAVREL_SOURCE_DIR + "/tests/python/ocr_fixtures.py cls-48x192 " +
                            (work / "ppocrv5_cls.onnx").string() + " " + (models / "cls.onnx").string();
  if (std::system(adapt.c_str()) != 0) {
    std::printf("bench-ocr: adapting the classifier failed\n");
    return 1;
  }
  fs::copy_file(models / "rec.onnx", work / "ppocrv5_rec.onnx");
  const bool have_tesseract = !run_command("command -v tesseract").empty();
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  double load[3] = {};
  getloadavg(load, 3);
  std::printf("%d cores, load average %.1f; busy: %d busy loops started by this benchmark beside both engines\n\n", cores,
              load[0], cores / 2);

  std::printf("%-11s %-10s %10s %10s %9s %9s %6s %9s\n", "image", "engine", "first s", "warm s", "CER", "CER-nosp", "lines",
              "peak MB");
  struct Row {
    Image image;
    bool busy;
  };
  for (const Row& row : {Row{page(), false}, Row{table(), false}, Row{page(), true}}) {
    const Image& img = row.image;
    const fs::path json = work / (img.name + ".json");
    const fs::path png = work / (img.name + ".png");
    std::ofstream(json) << img.spec;
    const std::string render = std::string(TAVREL_PYTHON3) + " " + TAVREL_SOURCE_DIR + "/tests/python/ocr_fixtures.py render " +
                               png.string() + " " + std::to_string(img.width) + " " + std::to_string(img.height) + " " +
                               json.string();
    if (std::system(render.c_str()) != 0) {
      std::printf("bench-ocr: rendering failed\n");
      return 1;
    }
    const std::string label = img.name + (row.busy ? ", busy" : "");
    std::optional<tavrel::bench::BackgroundLoad> background;
    if (row.busy) background.emplace(cores / 2);
    auto print = [&](const char* engine, const Figures& f, bool timed_first) {
      if (f.peak_kb < 0) {
        std::printf("%-11s %-10s failed\n", label.c_str(), engine);
        return;
      }
      char first[32] = "-";
      if (timed_first) std::snprintf(first, sizeof first, "%.3f", f.first);
      std::printf("%-11s %-10s %10s %10.3f %8.2f%% %8.2f%% %6zu %9ld\n", label.c_str(), engine, first, f.warm,
                  100 * cer(img.truth, f.text, false), 100 * cer(img.truth, f.text, true), f.lines, f.peak_kb / 1024);
    };
    print("tavrel", ours(argv[0], png, work, repeat), true);
    if (have_tesseract) print("tesseract", tesseract(png, work, repeat), false);
  }

  std::printf("\n%-22s %9s %9s %12s %9s %10s %10s %14s\n", "100 sizes, one engine", "total s", "peak MB", "RSS@10 MB",
              "final MB", "det plans", "rec plans", "working held");
  {
    const fs::path out = work / "sizes.txt";
    const long peak = run_measured({argv[0], "--sizes", (work / "page.png").string(), work.string()}, out);
    double seconds = 0;
    long after_ten = 0, final_kb = 0;
    std::size_t det = 0, rec = 0, held = 0, lines = 0;
    if (peak < 0 || std::sscanf(read_all(out).c_str(), "%lf %ld %ld %zu %zu %zu %zu", &seconds, &after_ten, &final_kb, &det, &rec,
                                &held, &lines) != 7) {
      std::printf("%-22s failed\n", "tavrel");
    } else {
      std::printf("%-22s %9.2f %9ld %12ld %9ld %6zu/%-3zu %6zu/%-3zu %7zu/%zu MB\n", "tavrel", seconds, peak / 1024, after_ten / 1024,
                  final_kb / 1024, det, paddle::kDetPlanBudget, rec, paddle::kRecPlanBudget, held >> 20,
                  paddle::kWorkingMemoryBudget >> 20);
    }
  }
  fs::remove_all(work);
  return 0;
}
