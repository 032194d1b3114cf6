/*
 * Builds a profile of the project in a directory from marker files, from manifests read inside
 * that directory, and from tool version probes run on threads of their own, then formats it as
 * bullet lines. detect_project_profile first checks the markers. It then starts the Rust, Node,
 * npm and Python probes before reading any manifest, and collects their results through
 * VersionProbes::take while it builds each ecosystem's section, so the file checks overlap the
 * probes. Each ecosystem appends to the same six lists in a fixed order, and that order decides
 * the order of items in the summary.
 */
#include "context/project_detection.h"

#include <array>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/path_text.h"
#include "base/text.h"
#include "base/utf8.h"
#include "platform/fs.h"
#include "platform/root_file.h"

namespace kavrin::context {

using base::for_each_line;
using base::join;

namespace fs = std::filesystem;

namespace {

bool exists(const fs::path& dir, const char* name) {
  std::error_code ec;
  // A missing file and any error from status both read as absent; status follows links, so a
  // dangling link is absent too.
  fs::file_status st = fs::status(dir / base::path_from_text(name), ec);
  return !ec && fs::exists(st);
}

// The project's own manifest, never one a link leads to outside it.
std::optional<std::string> read_text(const fs::path& dir, const char* name) {
  auto bytes =
      platform::read_root_file(dir / base::path_from_text(name),
                               {.max_bytes = platform::kSettingsFileMaxBytes, .root = dir});
  // A file that could not be read, or is not valid UTF-8, gives nothing, and callers then leave
  // out the details that file would add.
  if (!bytes || !base::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

// Pairs of marker file name and label; the labels are returned in this order, and two markers may
// share a label.
constexpr std::array<std::pair<const char*, const char*>, 13> kMarkers = {{
    {"Cargo.toml", "Rust (Cargo workspace)"},
    {"package.json", "Node.js / JavaScript"},
    {"tsconfig.json", "TypeScript"},
    {"go.mod", "Go"},
    {"requirements.txt", "Python"},
    {"pyproject.toml", "Python"},
    {"Makefile", "C/C++ (Make)"},
    {"CMakeLists.txt", "C/C++ (CMake)"},
    {"build.gradle", "Java/Kotlin (Gradle)"},
    {"pom.xml", "Java (Maven)"},
    {"composer.json", "PHP"},
    {"Gemfile", "Ruby"},
    {"mix.exs", "Elixir"},
}};

}  // namespace

std::optional<std::string> probe_tool_version(const std::string& program, const fs::path& work_dir,
                                              const ProbeOptions& options) {
  auto run = run_probe({program, "--version"}, work_dir, options);
  if (!run) return std::nullopt;
  // chosen points into run, which lives until the return, so the final copy is made while the
  // output still exists.
  const std::string* chosen = &run->out;
  if (run->exit_code != 0) {
    if (run->out.empty()) return std::nullopt;
  } else if (run->out.empty()) {
    chosen = &run->err;
  }
  std::string_view t = base::trim(*chosen);
  // Output that is only whitespace counts as no version.
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

namespace {

// The version probes of one detection, started side by side as soon as the markers are known
// (each keeps its own time limit and group kill), so the detection costs about its slowest
// probe rather than their sum.
class VersionProbes {
 public:
  // Keeps references to dir and options, so both must outlive the object; detect_project_profile
  // keeps them alive for the whole detection.
  VersionProbes(const fs::path& dir, const ProbeOptions& options) : dir_(dir), options_(options) {}
  // Copying is disabled because the running jobs capture this.
  VersionProbes(const VersionProbes&) = delete;
  VersionProbes& operator=(const VersionProbes&) = delete;

  // Starts the programs in turn on one thread; the first that answers gives the version.
  void start(size_t slot, std::vector<std::string> programs) {
    // Each job writes only its own results_[slot], and detect_project_profile starts each slot at
    // most once, so no two threads write the same slot. For Python, python is tried only when
    // python3 gives no version.
    auto job = [this, slot, programs = std::move(programs)] {
      for (const auto& program : programs) {
        if (auto v = probe_tool_version(program, dir_, options_)) {
          results_[slot] = std::move(v);
          return;
        }
      }
    };
    try {
      // If no thread can be created, the probe runs inline: the result is kept and only the
      // overlap is lost.
      threads_.emplace_back(job);
    } catch (const std::system_error&) {
      job();  // no thread to be had: this probe runs here
    }
  }

  // Waits for every probe; the version of a slot, if any.
  std::optional<std::string> take(size_t slot) {
    // Destroying each jthread joins it, so every slot is final after the first take and later
    // takes return at once. Joining orders the threads' writes before this read. Each slot is
    // taken at most once, because the move leaves a moved-from value behind.
    threads_.clear();  // joins
    return std::move(results_[slot]);
  }

 private:
  const fs::path& dir_;
  const ProbeOptions& options_;
  // One slot per ProbeSlot value; a slot whose probe never started, or never answered, stays
  // empty.
  std::array<std::optional<std::string>, 4> results_;
  std::vector<std::jthread> threads_;
};

// Indexes into results_, whose size of four matches these four values.
enum ProbeSlot : size_t { kRustc, kNode, kNpm, kPython };

// A rust-toolchain file in the work dir or above it makes rustup's `rustc` the toolchain that
// file names, which may be a program of the repository itself (a `path` toolchain).
bool rust_toolchain_pinned(const fs::path& dir) {
  std::error_code ec;
  // Walks up from both the absolute path and, if it differs, the canonical one, so a toolchain
  // file above a symlinked work dir is found on either side of the link.
  std::vector<fs::path> starts = {fs::absolute(dir, ec)};
  if (auto real = fs::canonical(dir, ec); !ec && real != starts.front()) starts.push_back(real);
  for (const auto& start : starts) {
    for (fs::path d = start;; d = d.parent_path()) {
      if (exists(d, "rust-toolchain") || exists(d, "rust-toolchain.toml")) return true;
      // Stops after the root, whose parent is itself; the empty check also ends a walk over a path
      // with no root.
      if (d == d.parent_path() || d.empty()) break;
    }
  }
  return false;
}

}  // namespace

ProjectProfile detect_project_profile(const fs::path& dir, const ProbeOptions& options) {
  ProjectProfile p;
  const bool cargo = exists(dir, "Cargo.toml");
  const bool node = exists(dir, "package.json");
  // Python also counts setup.py and setup.cfg, which kMarkers does not list.
  const bool python = exists(dir, "requirements.txt") || exists(dir, "pyproject.toml") ||
                      exists(dir, "setup.py") || exists(dir, "setup.cfg");
  VersionProbes probes(dir, options);
  // With a pinned toolchain rustc never runs, and the profile then has no Rust version.
  if (cargo && !rust_toolchain_pinned(dir)) probes.start(kRustc, {"rustc"});
  if (node) {
    probes.start(kNode, {"node"});
    probes.start(kNpm, {"npm"});
  }
  if (python) probes.start(kPython, {"python3", "python"});

  if (cargo) {
    p.types.push_back("Rust");
    // A plain substring search over the whole manifest adds the workspace label.
    if (auto text = read_text(dir, "Cargo.toml")) {
      if (text->find("[workspace]") != std::string::npos ||
          text->find("[workspace.dependencies]") != std::string::npos)
        p.types.push_back("Cargo Workspace");
    }
    // take joins all the probes, not only rustc, so the first take waits for the slowest probe.
    if (auto v = probes.take(kRustc)) p.versions.push_back(*v);
    p.build.push_back("cargo build");
    p.test.push_back("cargo test");
    p.lint.push_back("cargo clippy");
    if (exists(dir, "rustfmt.toml") || exists(dir, ".rustfmt.toml"))
      p.configs.push_back("rustfmt.toml");
    if (exists(dir, "clippy.toml")) p.configs.push_back("clippy.toml");
  }
  if (node) {
    p.types.push_back("Node.js");
    if (auto v = probes.take(kNode)) p.versions.push_back("Node " + *v);
    if (auto v = probes.take(kNpm)) p.versions.push_back("npm " + *v);
    // npm commands are added only when package.json parses to an object whose scripts entry is an
    // object; on a parse failure they are left out.
    if (auto text = read_text(dir, "package.json")) {
      auto doc = base::parse_json(*text);
      if (doc.ok() && doc->is_object()) {
        auto it = doc->find("scripts");
        if (it != doc->end() && it->is_object()) {
          if (it->contains("build")) p.build.push_back("npm run build");
          if (it->contains("test")) p.test.push_back("npm test");
          if (it->contains("lint")) p.lint.push_back("npm run lint");
        }
      }
    }
    if (exists(dir, "tsconfig.json")) {
      p.types.push_back("TypeScript");
      p.configs.push_back("tsconfig.json");
    }
    // Only the first eslint config found, in this order, is listed.
    for (const char* name :
         {".eslintrc.js", ".eslintrc.json", ".eslintrc.yaml", "eslint.config.js"}) {
      if (exists(dir, name)) {
        p.configs.push_back(name);
        break;
      }
    }
    if (exists(dir, ".prettierrc") || exists(dir, "prettier.config.js"))
      p.configs.push_back("prettier");
  }
  if (python) {
    p.types.push_back("Python");
    if (auto v = probes.take(kPython)) p.versions.push_back(*v);
    bool pyproject = exists(dir, "pyproject.toml");
    if (pyproject) {
      p.configs.push_back("pyproject.toml");
      p.build.push_back("pip install -e .");
    }
    if (exists(dir, "requirements.txt")) p.configs.push_back("requirements.txt");
    p.test.push_back("pytest");
    if (exists(dir, ".flake8") || exists(dir, "setup.cfg")) p.lint.push_back("flake8");
    if (pyproject) {
      auto text = read_text(dir, "pyproject.toml");
      if (text && text->find("[tool.ruff]") != std::string::npos) p.lint.push_back("ruff check");
    }
  }
  if (exists(dir, "go.mod")) {
    p.types.push_back("Go");
    if (auto text = read_text(dir, "go.mod")) {
      // Returning false stops at the first line that begins with "go ", so "go 1.22" gives "Go
      // 1.22" and later lines are not read.
      for_each_line(*text, [&](std::string_view line) {
        if (!line.starts_with("go ")) return true;
        p.versions.push_back("Go " + std::string(line.substr(3)));
        return false;
      });
    }
    p.build.push_back("go build ./...");
    p.test.push_back("go test ./...");
    p.lint.push_back("go vet ./...");
  }
  if (exists(dir, "Makefile")) {
    p.configs.push_back("Makefile");
    if (auto text = read_text(dir, "Makefile")) {
      const std::pair<const char*, std::vector<std::string>*> targets[] = {
          {"build", &p.build}, {"test", &p.test}, {"lint", &p.lint}};
      for (const auto& [target, list] : targets) {
        std::string head = std::string(target) + ":";
        bool found = false;
        for_each_line(*text, [&](std::string_view line) {
          // Trimming lets indented lines match; "build: deps" matches "build:", while "build-all:"
          // does not. Returning !found stops the scan at the first match.
          if (base::trim(line).starts_with(head)) found = true;
          return !found;
        });
        if (found) list->push_back(std::string("make ") + target);
      }
    }
  }
  return p;
}

std::string format_project_summary(const ProjectProfile& p) {
  std::string out;
  // Adds a line only for a non-empty list, so empty sections leave no heading.
  auto line = [&](const char* head, const std::vector<std::string>& items, std::string_view sep) {
    if (items.empty()) return;
    out += head;
    out += join(items, sep);
    out += "\n";
  };
  line("- Project type: ", p.types, ", ");
  line("- Versions: ", p.versions, ", ");
  line("- Build: ", p.build, "; ");
  line("- Test: ", p.test, "; ");
  line("- Lint: ", p.lint, "; ");
  line("- Configs: ", p.configs, ", ");
  // Trimming drops the last newline; when every list is empty the result is empty.
  return std::string(base::trim(out));
}

std::vector<std::string> project_marker_labels(const fs::path& work_dir) {
  std::vector<std::string> labels;
  // Only files directly in the work dir are checked, so requirements.txt together with
  // pyproject.toml gives "Python" twice.
  for (const auto& [marker, label] : kMarkers)
    if (exists(work_dir, marker)) labels.push_back(label);
  return labels;
}

}  // namespace kavrin::context
