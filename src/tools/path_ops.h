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

// What a folder copy did: the entries it made (files, folders, links); the files it left
// because the destination is the source file itself (a link or a hard link back to it); and the
// links it left out because the system cannot make them there (wine; Windows without the right
// to make links) or because from their new place they would lead out of the roots.
struct CopyReport {
  uint64_t copied = 0;
  std::vector<std::filesystem::path> same_files;
  std::vector<std::filesystem::path> links_not_made;
  std::vector<std::filesystem::path> links_leading_out;
};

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
