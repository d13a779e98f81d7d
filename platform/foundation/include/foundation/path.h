// Operations on slash-separated path texts, as the platform's path methods behave.
//
// Invariants: only "/" separates components; a trailing "/" is ignored except for the root; no
// operation touches the file system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// "/a/b/" -> {"/", "a", "b"}; "a//b" -> {"a", "b"}.
std::vector<std::string> pathComponents(std::string_view path);
// "/a/b.txt" -> "b.txt"; "/" -> "/".
std::string lastPathComponent(std::string_view path);
// "/a/b" -> "/a"; "/a" -> "/"; "a" -> "".
std::string deletingLastPathComponent(std::string_view path);
// Joins with exactly one "/".
std::string appendingPathComponent(std::string_view path, std::string_view component);
// "b.tar.gz" -> "gz"; ".profile" -> "".
std::string pathExtension(std::string_view path);
std::string deletingPathExtension(std::string_view path);
// The path unchanged when the extension is empty.
std::string appendingPathExtension(std::string_view path, std::string_view extension);

} // namespace platform
