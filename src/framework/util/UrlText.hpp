#pragma once
// A URL as it may be logged: a user name and password in its authority become "***@" and its
// query (pre-signed links carry their tokens there) and fragment "?***" / "#***".
//
//   loggableUrl("ftp://u:p@host/diag?X-Amz-Signature=ab") == "ftp://***@host/diag?***"

#include <string>
#include <string_view>

namespace framework {

std::string loggableUrl(std::string_view url);

}  // namespace framework
