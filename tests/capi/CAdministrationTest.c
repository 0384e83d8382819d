/*
 * Announcements, withdrawals and the list of types through the C interface,
 * against the reference service that zeroconfig_bus_harness --service runs
 * at ZEROCONFIG_TEST_SERVICE_BUS. Exits 0 when every check held.
 */
#define _POSIX_C_SOURCE 200809L

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "Check.h"
#include "zeroconfig/zeroconfig.h"

#define TYPE "c,Administration"

/* The count of `type` in `list`, which it frees; -1 when it is not listed. */
static int32_t CountIn(zc_type_list* list, const char* type) {
  CHECK(list != NULL);
  if (list == NULL) return -1;
  int32_t count = -1;
  zc_type_count entry;
  for (size_t i = 0; zc_type_list_get(list, i, &entry); ++i) {
    if (strcmp(entry.ServiceType, type) == 0) count = entry.NodeCount;
  }
  CHECK(!zc_type_list_get(list, zc_type_list_count(list), &entry));
  zc_type_list_free(list);
  return count;
}

/* The count of `type` in the service's list of types; -1 when it is not listed. */
static int32_t NodesOfType(const char* type) {
  zc_error error;
  zc_type_list* const list = zc_types(&error);
  CHECK(error.status == ZC_OK);
  return CountIn(list, type);
}

/* The number of nodes a query for `type` lists, after waiting up to 10 s
 * for it to be `wanted`. */
static int32_t NodesListed(const char* type, int32_t wanted) {
  int32_t listed = -1;
  for (int attempt = 0; attempt < 100 && listed != wanted; ++attempt) {
    if (attempt > 0) nanosleep(&(struct timespec){0, 100000000}, NULL);
    zc_node_list* const list = zc_node_list_new();
    listed = zc_query(type, list, NULL);
    zc_node_list_free(list);
  }
  return listed;
}

static void AnnouncedNodesAreListedCountedAndKeptByTheirAnnouncer(void) {
  zc_error error;
  zc_node node = {"c-node", TYPE, "C node", "c-host", "10.0.0.7", false, false, 7701, ""};
  zc_announcement* const announced = zc_announce(&node, 10, &error);
  CHECK(announced != NULL && error.status == ZC_OK);
  CHECK(zc_announcement_state_of(announced, 5000, &error) == ZC_ANNOUNCEMENT_ANNOUNCED);
  CHECK(error.status == ZC_OK && error.message[0] == '\0');

  zc_node_list* const list = zc_node_list_new();
  CHECK(zc_query(TYPE, list, &error) == 1);
  zc_node listed;
  CHECK(zc_node_list_get(list, 0, &listed));
  CHECK_TEXT(listed.ServiceName, "c-node");
  CHECK_TEXT(listed.DisplayText, "C node");
  CHECK(listed.IsOnline && listed.TCPPort == 7701);
  zc_node_list_free(list);
  CHECK(NodesOfType(TYPE) == 1);

  /* An online node stays with its announcer; an unknown one is not found. */
  zc_withdrawal verdict;
  CHECK(zc_withdraw(TYPE, "c-node", &verdict, &error) == ZC_OK);
  CHECK(error.status == ZC_OK);
  CHECK(!verdict.Accepted && !verdict.NotFound && verdict.Reason[0] != '\0');
  CHECK(zc_withdraw(TYPE, "c-absent", &verdict, &error) == ZC_OK);
  CHECK(verdict.Accepted && verdict.NotFound && verdict.Reason[0] == '\0');

  zc_announcement_withdraw(announced);
  CHECK(NodesListed(TYPE, 0) == 0);
  CHECK(NodesOfType(TYPE) == -1);
}

static void AnnouncementsRefusedSayWhy(void) {
  zc_error error;
  zc_node node = {"c-refused", TYPE, "", "", "", false, false, 70000, ""};
  zc_announcement* const refused = zc_announce(&node, 10, &error);
  CHECK(refused != NULL);
  CHECK(zc_announcement_state_of(refused, 0, &error) == ZC_ANNOUNCEMENT_REFUSED);
  CHECK(strncmp(error.message, "TCPPort must be", strlen("TCPPort must be")) == 0);
  zc_announcement_withdraw(refused);

  node.TCPPort = 7702;
  zc_announcement* const long_lived = zc_announce(&node, 7200, &error);
  CHECK(zc_announcement_state_of(long_lived, 5000, &error) == ZC_ANNOUNCEMENT_REFUSED);
  CHECK(error.message[0] != '\0');
  zc_announcement_withdraw(long_lived);

  CHECK(zc_announce(NULL, 10, &error) == NULL);
  CHECK(error.status == ZC_INVALID_ARGUMENT);
  zc_announcement_withdraw(NULL);
}

/* A client of the service's bus lists its types and withdraws there while
 * ORVA_BUS_URL names no bus. */
static void AClientListsAndWithdrawsOnItsBus(const char* service_bus) {
  setenv("ORVA_BUS_URL", getenv("ZEROCONFIG_TEST_NO_BUS"), 1);
  zc_error error;
  const zc_client_options options = {service_bus, 0, NULL, NULL};
  zc_client* const client = zc_client_new(&options, &error);
  CHECK(client != NULL);
  zc_node node = {"c-client-node", TYPE, "", "", "", false, false, 7703, ""};
  zc_announcement* const announced = zc_client_announce(client, &node, 10, &error);
  CHECK(zc_announcement_state_of(announced, 5000, &error) == ZC_ANNOUNCEMENT_ANNOUNCED);

  CHECK(CountIn(zc_client_types(client, &error), TYPE) == 1);
  CHECK(error.status == ZC_OK);
  CHECK(zc_types(&error) == NULL && error.status == ZC_NO_BUS);

  zc_withdrawal verdict;
  CHECK(zc_client_withdraw(client, TYPE, "c-client-node", &verdict, &error) == ZC_OK);
  CHECK(!verdict.Accepted && !verdict.NotFound && verdict.Reason[0] != '\0');
  CHECK(zc_client_withdraw(client, TYPE, "c-absent", &verdict, &error) == ZC_OK);
  CHECK(verdict.Accepted && verdict.NotFound);
  CHECK(zc_withdraw(TYPE, "c-absent", &verdict, &error) == ZC_NO_BUS);

  CHECK(zc_client_types(NULL, &error) == NULL && error.status == ZC_INVALID_ARGUMENT);
  CHECK(zc_client_withdraw(NULL, TYPE, "c-absent", &verdict, &error) == ZC_INVALID_ARGUMENT);
  zc_announcement_withdraw(announced);
  zc_client_free(client);
  setenv("ORVA_BUS_URL", service_bus, 1);
}

int main(void) {
  const char* service_bus = getenv("ZEROCONFIG_TEST_SERVICE_BUS");
  CHECK(service_bus != NULL);
  if (service_bus == NULL) return EXIT_FAILURE;
  setenv("ORVA_BUS_URL", service_bus, 1);
  AnnouncedNodesAreListedCountedAndKeptByTheirAnnouncer();
  AnnouncementsRefusedSayWhy();
  AClientListsAndWithdrawsOnItsBus(service_bus);
  if (failures != 0) fprintf(stderr, "%d checks failed\n", failures);
  return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
