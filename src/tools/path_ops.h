// The tools that change the shape of the workspace: delete_path, create_directory, copy_path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "tools/tool.h"
#include "tools/tool_result.h"

namespace kavrin::tools {

base::Result<ToolResult> delete_path_tool(const base::Json& args, const PathToolPayload& payload);
base::Result<ToolResult> create_directory_tool(const base::Json& args,
                                               const PathToolPayload& payload);
base::Result<ToolResult> copy_path_tool(const base::Json& args, const PathToolPayload& payload);

// What a folder copy did: the entries it made (files, folders, links), and the links it left
// out because the system cannot make them there (wine; Windows without the right to make links)
// or because from their new place they would lead out of the roots.
struct CopyReport {
  uint64_t copied = 0;
  std::vector<std::filesystem::path> links_not_made;
  std::vector<std::filesystem::path> links_leading_out;
};

// Copies the tree of `source` into `dest` (created, or filled when it exists). Links are copied
// as links when they lead inside `link_roots` (canonical) and skipped otherwise; special files
// are skipped. A link is made beside its place and renamed over what stands there, so nothing is
// removed before the new link exists. Every file the copy replaces is put on the undo record
// first. The first failure ends the copy; what was copied stays, and `report` counts it.
base::Result<void> copy_dir_recursive(const std::filesystem::path& source,
                                      const std::filesystem::path& dest,
                                      const std::vector<std::filesystem::path>& link_roots,
                                      CopyReport& report);

// The files that copying `source` to `dest` would replace (existing non-directories at the
// places the copy writes), in walk order; at most `limit` of them.
std::vector<std::filesystem::path> files_a_copy_replaces(const std::filesystem::path& source,
                                                         const std::filesystem::path& dest,
                                                         size_t limit = SIZE_MAX);

// For a copy_path call: the files it would replace, its paths resolved as the tool resolves
// them; empty when a path does not resolve (the tool then refuses the call itself).
std::vector<std::filesystem::path> copy_call_replaces(const base::Json& args,
                                                      const PathToolPayload& payload,
                                                      size_t limit = SIZE_MAX);

}  // namespace kavrin::tools
