#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <type_traits>

#include "zeroconfig/ServiceNode.h"
#include "zeroconfig/ServiceTypeID.h"

namespace {

using ORVA::ZeroConfig::ServiceNode;
using ORVA::ZeroConfig::ServiceTypeID;

TEST(RecordsTest, DefaultServiceNodeIsEmpty) {
  const ServiceNode node;
  EXPECT_EQ(node.ServiceName + node.ServiceType + node.DisplayText + node.HostName +
                node.IPAddress + node.JSON,
            "");
  EXPECT_FALSE(node.IsLocal);
  EXPECT_FALSE(node.IsOnline);
  EXPECT_EQ(node.TCPPort, 0);
}

// The identifiers are compile-time text that each of a caller's text types
// takes. Their values are checked where they travel: in the requests of the
// operations' tests and in the command-line tool's list of types.
template <typename Text>
constexpr bool kTakesEveryIdentifier =
    std::is_convertible_v<decltype((ServiceTypeID::Kelvo)), Text>&&
        std::is_convertible_v<decltype((ServiceTypeID::MabriHardware)), Text>;
static_assert(kTakesEveryIdentifier<std::string> && kTakesEveryIdentifier<std::string_view> &&
              kTakesEveryIdentifier<const char*>);
static_assert(std::string_view(ServiceTypeID::Nerat).size() == sizeof ServiceTypeID::Nerat - 1);

}  // namespace
