#include <gtest/gtest.h>

#include <string>
#include <string_view>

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

TEST(RecordsTest, ServiceTypeIdsAreCompileTimeText) {
  static_assert(std::string_view(ServiceTypeID::MabriHardware) == "orva-Mabri,Hardware");
  const std::string kelvo = ServiceTypeID::Kelvo;
  const char* nerat = ServiceTypeID::Nerat;
  EXPECT_EQ(kelvo, "orva,Kelvo");
  EXPECT_STREQ(nerat, "orva-Nerat");
  const std::string_view all[] = {ServiceTypeID::Kelvo, ServiceTypeID::Drevo,
                                  ServiceTypeID::Quam,  ServiceTypeID::Silbo,
                                  ServiceTypeID::Nerat, ServiceTypeID::Ustrel,
                                  ServiceTypeID::Mabri, ServiceTypeID::MabriHardware};
  const std::string_view expected[] = {"orva,Kelvo", "orva,Drevo",         "orva,Quam",
                                       "orva,Silbo", "orva-Nerat",         "orva,Ustrel",
                                       "orva-Mabri", "orva-Mabri,Hardware"};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(all[i], expected[i]);
}

}  // namespace
