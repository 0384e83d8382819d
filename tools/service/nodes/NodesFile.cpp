/*
 * Loads nodes through the library's reader, turning a file that cannot be read and a lack of
 * memory into NodesFileError.
 */
#include "NodesFile.h"

#include <new>

#include "RegularFile.h"
#include "protocol/JsonFault.h"

namespace zeroconfig::service {

std::vector<Node> ParseNodes(std::string_view text, std::string_view file_name) {
  return ORVA::ZeroConfig::ReadNodesFile(text, file_name, ORVA::ZeroConfig::NodeMembers::kEvery,
                                         &ORVA::ZeroConfig::AnswerJsonFault);
}

std::vector<Node> LoadNodesFile(const std::string& path) {
  try {
    // Parsing stays inside the try as well, so memory that runs out there is reported with the
    // path too.
    return ParseNodes(tools::ReadRegularFile(path), path);
  } catch (const tools::FileError& error) {
    throw NodesFileError(error.what());
  } catch (const std::bad_alloc&) {
    throw NodesFileError(path + ": not enough memory to load the file");
  }
}

}  // namespace zeroconfig::service
