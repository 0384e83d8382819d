/*
 * The C interface from C, against the bus and peer of zeroconfig_bus_harness
 * (tests/support/BusHarnessMain.cpp), which also documents the service types
 * that pick the peer's answers. Exits 0 when every check held.
 */
#define _POSIX_C_SOURCE 200809L

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "Check.h"
#include "protocol/BusSubjects.h"
#include "zeroconfig/zeroconfig.h"

/* Calls the C functions against the bus that ORVA_BUS_URL names and judges the returned count or
   status, the error details and the list left behind. The service type a test asks for selects the
   peer's answer, and ListOf supplies starting entries where the caller's own records matter. The
   tests run one after another in one process, so those that change ORVA_BUS_URL or the time-out
   put the old value back before they end. Watches report through a callback into LastEvent, on
   which the test then waits. */
static const char* kRequestPrefix = "{\r\n  \"ServiceType\" : \"";
/* Prefix, type and suffix make up the exact bytes of a request, so a change in its spacing or line
   ends fails the comparison too. */
static const char* kRequestSuffix = "\"\r\n}";

/* The bytes of `text` in hexadecimal, into `hex` (room for twice its length + 1). */
static void Hex(const char* text, char* hex) {
  static const char digits[] = "0123456789abcdef";
  for (; *text != '\0'; ++text) {
    /* Where char is signed, a byte from 0x80 up would be negative and give a negative index. As
       unsigned, 0xfc splits into 15 and 12 and is written as "fc". */
    const unsigned char u = (unsigned char)*text;
    *hex++ = digits[u >> 4];
    *hex++ = digits[u & 0xF];
  }
  *hex = '\0';
}

/* Uses the monotonic clock, which setting the system time does not move. The nanosecond part may
   be negative and then corrects the seconds: from 1.9 s to 2.1 s gives 1000 - 800 = 200 ms. */
static double MillisecondsSince(const struct timespec* start) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)(now.tv_sec - start->tv_sec) * 1000.0 +
         (double)(now.tv_nsec - start->tv_nsec) / 1e6;
}

/* The service name of record `index`, or "" when there is none. */
static const char* NameAt(const zc_node_list* list, size_t index) {
  /* The local record goes away on return, but its text belongs to the list, so the result must be
     used before the list is freed. */
  zc_node node;
  return zc_node_list_get(list, index, &node) ? node.ServiceName : "";
}

/* A list holding the caller's own entries: a name and a local mark each. */
static zc_node_list* ListOf(size_t count, const char* const* names, const bool* local) {
  zc_node_list* list = zc_node_list_new();
  CHECK(list != NULL);
  for (size_t i = 0; i < count; ++i) {
    /* Zeroing leaves the other text fields NULL, which append accepts and which read back as "". */
    zc_node node = {0};
    node.ServiceName = names[i];
    node.IsLocal = local[i];
    CHECK(zc_node_list_append(list, &node) == ZC_OK);
  }
  return list;
}

static void ListHoldsTheCallersEntries(void) {
  zc_node_list* list = zc_node_list_new();
  zc_node node = {0};
  /* An empty list and a NULL list look alike to a reader: a count of 0 and no record at index 0.
     Append, in contrast, reports NULL as an invalid argument. */
  CHECK(zc_node_list_count(list) == 0);
  CHECK(!zc_node_list_get(list, 0, &node));
  CHECK(zc_node_list_count(NULL) == 0);
  CHECK(!zc_node_list_get(NULL, 0, &node));
  CHECK(zc_node_list_append(NULL, &node) == ZC_INVALID_ARGUMENT);
  CHECK(zc_node_list_append(list, NULL) == ZC_INVALID_ARGUMENT);

  node.ServiceName = "own";
  node.HostName = "host";
  node.IsOnline = true;
  /* A list stores the port as given, without a range check; announcing a node is what refuses a
     port such as 70000. */
  node.TCPPort = -7;
  CHECK(zc_node_list_append(list, &node) == ZC_OK);
  zc_node read;
  CHECK(zc_node_list_get(list, 0, &read));
  /* Index 1 is one past the end. The checks below still read what index 0 put in `read`, so a
     failed get must leave the record untouched. */
  CHECK(!zc_node_list_get(list, 1, &read));
  CHECK(read.ServiceName != node.ServiceName); /* a copy of the text */
  CHECK_TEXT(read.ServiceName, "own");
  CHECK_TEXT(read.ServiceType, "");
  CHECK_TEXT(read.DisplayText, "");
  CHECK_TEXT(read.HostName, "host");
  CHECK_TEXT(read.IPAddress, "");
  CHECK(!read.IsLocal);
  CHECK(read.IsOnline);
  CHECK(read.TCPPort == -7);
  CHECK_TEXT(read.JSON, "");
  zc_node_list_free(list);
  zc_node_list_free(NULL);
}

static void QueryAppendsTheAnsweredNodes(void) {
  const char* const names[] = {"own"};
  const bool local[] = {false};
  zc_node_list* list = ListOf(1, names, local);
  zc_error error;
  /* Once nodes have come, the result counts the whole list: the caller's one entry plus the two
     answered for L and R make 3. */
  CHECK(zc_query("nodes:LR", list, &error) == 3);
  CHECK(error.status == ZC_OK && error.offset == -1 && error.message[0] == '\0');
  CHECK(zc_node_list_count(list) == 3);
  CHECK_TEXT(NameAt(list, 0), "own");

  zc_node node;
  CHECK(zc_node_list_get(list, 1, &node));
  /* Answered nodes are numbered from 0 by the peer, so #0 stands at index 1, behind the caller's
     entry. */
  CHECK_TEXT(node.ServiceName, "nodes:LR#0");
  CHECK_TEXT(node.ServiceType, ZC_ServiceTypeID_Kelvo);
  CHECK_TEXT(node.DisplayText, "h0"); /* none reported: the host name */
  CHECK_TEXT(node.HostName, "h0");
  CHECK_TEXT(node.IPAddress, "10.0.0.1");
  CHECK(node.IsLocal && node.IsOnline);
  CHECK(node.TCPPort == 100);
  CHECK_TEXT(node.JSON, "");
  CHECK(zc_node_list_get(list, 2, &node));
  CHECK_TEXT(node.ServiceName, "nodes:LR#1");
  CHECK(!node.IsLocal);
  CHECK(node.TCPPort == 101);

  /* A single node object, and a query without error details. */
  CHECK(zc_query("single", list, NULL) == 4);
  CHECK_TEXT(NameAt(list, 3), "single");
  zc_node_list_free(list);
}

static void TextTravelsInTheCodePageAndComesBackInUtf8(void) {
  /* The strings are split before the "e" because a hexadecimal escape takes in all hex digits that
     follow: "\x9fe" would be read as one escape. */
  static const struct {
    const char* service_type;
    /* The u umlaut, c3 bc in UTF-8, is sent as the single byte fc, and the euro sign, e2 82 ac, as
       80. A character without a place in the code page becomes one "?" and comes back as such. */
    const char* sent; /* Windows-1252, escaped */
    const char* back; /* UTF-8 */
  } cases[] = {
      {"orva-Mabri,Hardware", "orva-Mabri,Hardware", "orva-Mabri,Hardware"},
      {"Gr\xc3\xbc\xc3\x9f"
       "e \xe2\x82\xac",
       "Gr\xfc\xdf"
       "e \x80",
       "Gr\xc3\xbc\xc3\x9f"
       "e \xe2\x82\xac"},
      {"\xe6\x97\xa5\xe6\x9c\xac \xce\xa9", "?? ?", "?? ?"}, /* outside Windows-1252 */
      {"say \"hi\" C:\\x", "say \\\"hi\\\" C:\\\\x", "say \"hi\" C:\\x"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    zc_node_list* list = zc_node_list_new();
    CHECK(zc_query(cases[i].service_type, list, NULL) == 1);
    zc_node node;
    CHECK(zc_node_list_get(list, 0, &node));
    char request[256];
    /* snprintf limits the request to 255 characters, whose digits and final zero take 2 * 255 + 1
       = 511 bytes, so `hex` cannot overflow. */
    char hex[512];
    snprintf(request, sizeof request, "%s%s%s", kRequestPrefix, cases[i].sent, kRequestSuffix);
    Hex(request, hex);
    /* The peer returns the request it received as hexadecimal in JSON and the type as the service
       name, so one query checks both directions. */
    CHECK_TEXT(node.JSON, hex);
    CHECK_TEXT(node.ServiceName, cases[i].back);
    zc_node_list_free(list);
  }
}

static void FiltersRunOverTheWholeList(void) {
  const char* const names[] = {"own-remote", "own-local"};
  const bool local[] = {false, true};

  zc_node_list* list = ListOf(2, names, local);
  /* The filter also drops the caller's "own-remote". Of the three answered nodes just #1 is local,
     which with "own-local" makes 2. */
  CHECK(zc_query_local("nodes:RLR", list, NULL) == 2);
  CHECK(zc_node_list_count(list) == 2);
  CHECK_TEXT(NameAt(list, 0), "own-local");
  CHECK_TEXT(NameAt(list, 1), "nodes:RLR#1");
  zc_node_list_free(list);

  list = ListOf(2, names, local);
  /* An answer without nodes still runs the filter, so "own-local" goes. */
  CHECK(zc_query_remote("empty", list, NULL) == 1);
  CHECK_TEXT(NameAt(list, 0), "own-remote");
  zc_node_list_free(list);

  list = ListOf(2, names, local);
  /* Six entries before the filter: "own-local", #0 and #1 are local and go, and the other three
     keep their order. */
  CHECK(zc_query_remote("nodes:LLRR", list, NULL) == 3);
  CHECK_TEXT(NameAt(list, 0), "own-remote");
  CHECK_TEXT(NameAt(list, 1), "nodes:LLRR#2");
  CHECK_TEXT(NameAt(list, 2), "nodes:LLRR#3");
  zc_node_list_free(list);
}

static void FailuresLeaveTheListAsItWas(void) {
  /* The three queries share one signature, so each failure is checked the same way for all of
     them. */
  typedef int32_t (*Operation)(const char*, zc_node_list*, zc_error*);
  static const Operation operations[] = {zc_query, zc_query_local, zc_query_remote};
  const char* const names[] = {"own-remote", "own-local"};
  const bool local[] = {false, true};
  for (size_t i = 0; i < sizeof operations / sizeof operations[0]; ++i) {
    zc_node_list* list = ListOf(2, names, local);
    zc_error error;
    /* -1 marks a failed call, as opposed to the 0 of a query that brought nothing; the status then
       says why. */
    CHECK(operations[i]("invalid", list, &error) == -1);
    CHECK(error.status == ZC_INVALID_ANSWER);
    CHECK(error.offset == 23);
    CHECK(strstr(error.message, "expected a value") != NULL);
    CHECK(strstr(error.message, "at byte 23") != NULL);
    CHECK(zc_node_list_count(list) == 2); /* neither appended to nor filtered */
    CHECK_TEXT(NameAt(list, 0), "own-remote");
    CHECK_TEXT(NameAt(list, 1), "own-local");

    CHECK(operations[i](NULL, list, &error) == -1);
    /* The offset is a position in the answer, so it is -1 where no answer was read. */
    CHECK(error.status == ZC_INVALID_ARGUMENT && error.offset == -1);
    CHECK(strstr(error.message, "service type") != NULL);
    CHECK(operations[i]("empty", NULL, &error) == -1);
    CHECK(error.status == ZC_INVALID_ARGUMENT);
    CHECK(operations[i]("invalid", list, NULL) == -1);
    CHECK(zc_node_list_count(list) == 2);
    zc_node_list_free(list);
  }
}

static void WithoutAnAnswerQueryGivesZero(void) {
  const int saved = zc_time_out();
  CHECK(saved == 5000);
  zc_set_time_out(300);
  CHECK(zc_time_out() == 300);

  const char* const names[] = {"kept"};
  const bool local[] = {true};
  zc_node_list* list = ListOf(1, names, local);
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  zc_error error;
  /* The 0 is not the size of the list, which still holds "kept". An empty answer gives 0 as well,
     so the status has to tell the two apart. */
  CHECK(zc_query("silent", list, &error) == 0);
  const double elapsed = MillisecondsSince(&start);
  /* The lower bound allows 2 ms for rounding between clocks. The upper one leaves a second for a
     slow machine and still fails if the 5000 ms default were used. */
  CHECK(elapsed >= 298.0 && elapsed < 1300.0);
  CHECK(error.status == ZC_TIMED_OUT && error.message[0] != '\0');
  /* An empty answer is an answer. */
  CHECK(zc_query("empty", list, &error) == 0);
  CHECK(error.status == ZC_OK);
  CHECK(zc_node_list_count(list) == 1);
  /* An answer the service could not send is no answer, and says how large. */
  CHECK(zc_query("refused", list, &error) == 0);
  CHECK(error.status == ZC_ANSWER_TOO_LARGE);
  CHECK(strstr(error.message, "40 nodes in 9013 bytes") != NULL &&
        strstr(error.message, "maximum message size of 4096 bytes") != NULL);
  CHECK(zc_node_list_count(list) == 1);

  /* No bus at all. */
  const char* bus = getenv("ORVA_BUS_URL");
  const char* no_bus = getenv("ZEROCONFIG_TEST_NO_BUS");
  CHECK(bus != NULL && no_bus != NULL);
  if (bus != NULL && no_bus != NULL) {
    /* The value is copied before setenv replaces it, because the pointer from getenv may not
       survive that. */
    char saved_bus[256];
    snprintf(saved_bus, sizeof saved_bus, "%s", bus);
    setenv("ORVA_BUS_URL", no_bus, 1);
    CHECK(zc_query("nodes:L", list, &error) == 0);
    CHECK(error.status == ZC_NO_BUS);
    /* Confirming reports true even with no bus to reach, so its result does not prove delivery. */
    CHECK(zc_confirm());
    /* The local query keeps the caller's local record: a count of 1, and
     * still the reason why nothing came. */
    CHECK(zc_query_local("nodes:L", list, &error) == 1);
    CHECK(error.status == ZC_NO_BUS);
    /* An unknown scheme is reported as an invalid endpoint, apart from a well-formed address where
       no bus answers. */
    setenv("ORVA_BUS_URL", "tsl://127.0.0.1:1", 1);
    CHECK(zc_query("nodes:L", list, &error) == 0);
    CHECK(error.status == ZC_INVALID_ENDPOINT);
    setenv("ORVA_BUS_URL", saved_bus, 1);
  }
  CHECK(zc_node_list_count(list) == 1);
  CHECK_TEXT(NameAt(list, 0), "kept");
  zc_node_list_free(list);
  zc_set_time_out(saved);
}

static void ConfirmSendsTheCommand(void) {
  /* Has to come before the query, which asks the peer what command it received. */
  CHECK(zc_confirm());
  zc_node_list* list = zc_node_list_new();
  CHECK(zc_query("confirms", list, NULL) == 1);
  zc_node node;
  CHECK(zc_node_list_get(list, 0, &node));
  CHECK(node.TCPPort == 1);
  char hex[128];
  Hex("{\r\n  \"Command\" : 7520\r\n}", hex);
  CHECK_TEXT(node.JSON, hex);
  zc_node_list_free(list);
}

/* The last event of a watch, for a test to wait on. */
typedef struct LastEvent {
  /* Guards `event`, which the watch's callback writes while the test waits for it. */
  pthread_mutex_t mutex;
  pthread_cond_t changed;
  /* An int rather than the enumeration, so that -1 can stand for no event yet. */
  int event;
} LastEvent;

/* Keeps the latest event and nothing before it, so one that is soon followed by another may be
   missed. It suits waiting for a state that lasts, such as a refusal. */
static void KeepLastEvent(void* context, zc_watch_event event, const zc_node* node) {
  (void)node;
  LastEvent* last = (LastEvent*)context;
  pthread_mutex_lock(&last->mutex);
  last->event = event;
  pthread_cond_signal(&last->changed);
  pthread_mutex_unlock(&last->mutex);
}

static bool StartsWith(const char* text, const char* start) {
  return strncmp(text, start, strlen(start)) == 0;
}

/* Waits up to 10 s for `event` to be the last; true when it came. */
static bool WaitForEvent(LastEvent* last, int event) {
  struct timespec limit;
  /* pthread_cond_timedwait measures its limit by CLOCK_REALTIME for a condition with default
     attributes, so the limit must come from the same clock. */
  clock_gettime(CLOCK_REALTIME, &limit);
  limit.tv_sec += 10;
  pthread_mutex_lock(&last->mutex);
  /* The loop is needed because a wait may wake without a new event, or with a different one. The
     limit is a point in time, so such wakes do not lengthen the 10 s. */
  while (last->event != event &&
         pthread_cond_timedwait(&last->changed, &last->mutex, &limit) == 0) {
  }
  /* Looked at again under the mutex, so an event that arrives just as the wait times out still
     counts. */
  const bool came = last->event == event;
  pthread_mutex_unlock(&last->mutex);
  return came;
}

/* What the bus refuses ends a query at once with its own status, and a
 * watch with ZC_WATCH_REFUSED, each naming what was refused. */
static void RefusalsSayWhatWasRefused(void) {
  static const struct {
    const char* bus; /* the harness's variable */
    zc_status status;
    /* The first text has no closing quote because it gives just the start of the inbox subject,
       which is why the messages are compared by their beginning. */
    const char* query_refused;
    const char* watch_refused;
  } cases[] = {
      {"ZEROCONFIG_TEST_REFUSING_BUS", ZC_NOT_PERMITTED,
       "the bus refused the subscription to \"" ZC_INBOX_START,
       "the bus refused the subscription to \"" ZC_WATCH_BEAT_SUBJECT "\""},
      {"ZEROCONFIG_TEST_WRONG_LOGIN", ZC_NOT_AUTHORIZED, "the bus refused the login",
       "the bus refused the login"},
  };
  const char* bus = getenv("ORVA_BUS_URL");
  CHECK(bus != NULL);
  if (bus == NULL) return;
  char saved_bus[256];
  snprintf(saved_bus, sizeof saved_bus, "%s", bus);
  zc_error error;
  CHECK(zc_watch_refusal(NULL, &error) == ZC_INVALID_ARGUMENT);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const char* refusing = getenv(cases[i].bus);
    CHECK(refusing != NULL);
    if (refusing == NULL) continue;
    setenv("ORVA_BUS_URL", refusing, 1);

    zc_node_list* list = zc_node_list_new();
    CHECK(zc_query("nodes:L", list, &error) == 0);
    CHECK(error.status == cases[i].status);
    CHECK(StartsWith(error.message, cases[i].query_refused));
    zc_node_list_free(list);

    /* Made anew in each pass, so an earlier refusal cannot satisfy the wait. The watch holds a
       pointer to it, so the watch must be stopped before the pass ends. */
    LastEvent last = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, -1};
    zc_watch* const watch = zc_watch_start("nodes:L", KeepLastEvent, &last, &error);
    CHECK(watch != NULL);
    /* The refusal arrives after zc_watch_start has returned, so the status is not asked for until
       the event has come. */
    CHECK(WaitForEvent(&last, ZC_WATCH_REFUSED));
    CHECK(zc_watch_refusal(watch, &error) == cases[i].status);
    CHECK(error.status == cases[i].status);
    CHECK(StartsWith(error.message, cases[i].watch_refused));
    zc_watch_stop(watch);
  }
  setenv("ORVA_BUS_URL", saved_bus, 1);
}

/* Clients keep to their options, whatever ORVA_BUS_URL names: the harness's
 * bus, the refusing one under the inbox prefix its user may take, a short
 * time-out, and no bus for a client made while ORVA_BUS_URL names none. */
static void ClientsKeepToTheirOptions(void) {
  const char* bus = getenv("ORVA_BUS_URL");
  const char* no_bus = getenv("ZEROCONFIG_TEST_NO_BUS");
  const char* refusing = getenv("ZEROCONFIG_TEST_REFUSING_BUS");
  CHECK(bus != NULL && no_bus != NULL && refusing != NULL);
  if (bus == NULL || no_bus == NULL || refusing == NULL) return;
  char saved_bus[256];
  snprintf(saved_bus, sizeof saved_bus, "%s", bus);
  /* From here on the environment names no bus, so a client that gets an answer must have taken the
     bus from its options. */
  setenv("ORVA_BUS_URL", no_bus, 1);

  zc_error error;
  const zc_client_options on_bus = {saved_bus, 0, "c client", NULL};
  const zc_client_options short_wait = {saved_bus, 300, NULL, NULL};
  const zc_client_options as_guest = {refusing, 0, NULL, ZC_INBOX_START "guest"};
  /* Making a client with this prefix succeeds; the query is what reports it, as
     ZC_INVALID_ENDPOINT. */
  const zc_client_options unanswered_prefix = {saved_bus, 0, NULL, ZC_INBOX_ROOT "_c"};
  zc_client* const client = zc_client_new(&on_bus, &error);
  CHECK(client != NULL && error.status == ZC_OK);
  zc_client* const impatient = zc_client_new(&short_wait, NULL);
  zc_client* const guest = zc_client_new(&as_guest, NULL);
  zc_client* const unanswered = zc_client_new(&unanswered_prefix, NULL);
  /* Without options a client falls back on ORVA_BUS_URL, which names no bus at this point. */
  zc_client* const defaults = zc_client_new(NULL, NULL);
  CHECK(impatient != NULL && guest != NULL && unanswered != NULL && defaults != NULL);

  zc_node_list* list = zc_node_list_new();
  /* The list carries over between these calls. Two nodes arrive; the local query adds a remote one
     and keeps just nodes:LR#0; the remote query then drops that and keeps its own nodes:R#0. */
  CHECK(zc_client_query(client, "nodes:LR", list, &error) == 2);
  CHECK(error.status == ZC_OK);
  CHECK(zc_client_query_local(client, "nodes:R", list, &error) == 1);
  CHECK(zc_client_query_remote(client, "nodes:R", list, &error) == 1);
  CHECK_TEXT(NameAt(list, 0), "nodes:R#0");
  CHECK(zc_client_confirm(client));
  CHECK(zc_client_query(impatient, "silent", list, &error) == 0);
  CHECK(error.status == ZC_TIMED_OUT);
  /* Its inbox permitted, the refusing bus only lacks a service. */
  CHECK(zc_client_query(guest, "nodes:L", list, &error) == 0);
  CHECK(error.status == ZC_NO_SERVICE);
  CHECK(zc_client_query(unanswered, "nodes:L", list, &error) == 0);
  CHECK(error.status == ZC_INVALID_ENDPOINT);
  CHECK(strstr(error.message, "inbox prefix \"" ZC_INBOX_ROOT "_c\"") != NULL);
  CHECK(zc_client_query(defaults, "nodes:L", list, &error) == 0);
  CHECK(error.status == ZC_NO_BUS);
  CHECK(zc_client_query(NULL, "nodes:L", list, &error) == -1);
  CHECK(error.status == ZC_INVALID_ARGUMENT);
  CHECK(!zc_client_confirm(NULL));
  /* None of the failed queries since then has added to the list or filtered it. */
  CHECK(zc_node_list_count(list) == 1);
  zc_node_list_free(list);

  /* A watch and an announcement go on the client's bus: the refusing bus
   * refuses the watch its beats, and no service there takes the node. */
  LastEvent last = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, -1};
  zc_watch* const watch = zc_client_watch_start(guest, "nodes:L", KeepLastEvent, &last, &error);
  CHECK(watch != NULL);
  CHECK(WaitForEvent(&last, ZC_WATCH_REFUSED));
  CHECK(zc_watch_refusal(watch, &error) == ZC_NOT_PERMITTED);
  CHECK(StartsWith(error.message,
                   "the bus refused the subscription to \"" ZC_WATCH_BEAT_SUBJECT "\""));
  zc_watch_stop(watch);
  CHECK(zc_client_watch_start(NULL, "nodes:L", KeepLastEvent, &last, &error) == NULL);
  CHECK(error.status == ZC_INVALID_ARGUMENT);

  zc_node node = {"c-node", ZC_ServiceTypeID_Silbo, "", "h", "10.0.0.9", false, false, 7700, ""};
  zc_announcement* const announced = zc_client_announce(guest, &node, 10, &error);
  CHECK(announced != NULL && error.status == ZC_OK);
  /* With no service to take it, the announcement keeps retrying instead of being refused, since a
     service may still appear. */
  CHECK(zc_announcement_state_of(announced, 5000, &error) == ZC_ANNOUNCEMENT_RETRYING);
  CHECK_TEXT(error.message, "no ZeroConfig service on the bus takes announcements");
  zc_announcement_withdraw(announced);
  node.TCPPort = 70000;
  zc_announcement* const refused = zc_client_announce(client, &node, 10, &error);
  /* A wait of 0 is enough, because the port is out of range and the refusal does not depend on an
     answer from the bus. */
  CHECK(zc_announcement_state_of(refused, 0, &error) == ZC_ANNOUNCEMENT_REFUSED);
  CHECK(StartsWith(error.message, "TCPPort must be"));
  zc_announcement_withdraw(refused);
  CHECK(zc_client_announce(client, NULL, 10, &error) == NULL);
  CHECK(error.status == ZC_INVALID_ARGUMENT);
  CHECK(zc_client_announce(NULL, &node, 10, &error) == NULL);
  CHECK(error.status == ZC_INVALID_ARGUMENT);
  /* A NULL announcement reads as withdrawn, so the error status is what tells it from a real
     withdrawal. */
  CHECK(zc_announcement_state_of(NULL, 0, &error) == ZC_ANNOUNCEMENT_WITHDRAWN);
  CHECK(error.status == ZC_INVALID_ARGUMENT);

  /* The watch and the announcements made through these clients have been ended above, before their
     clients are freed. */
  zc_client_free(defaults);
  zc_client_free(unanswered);
  zc_client_free(guest);
  zc_client_free(impatient);
  zc_client_free(client);
  zc_client_free(NULL);
  setenv("ORVA_BUS_URL", saved_bus, 1);
}

static void VersionIsTheProjects(void) { CHECK_TEXT(zc_version(), ZEROCONFIG_TEST_VERSION); }

/* Without the reference service: the peer answers the list of types with a
 * node list, which is no list of types, and no bus answers nothing. */
static void AdministrationWithoutAnAnswer(void) {
  zc_error error;
  CHECK(zc_types(&error) == NULL);
  CHECK(error.status == ZC_INVALID_ANSWER && error.offset == -1);
  CHECK(strstr(error.message, "list of types cannot be read") != NULL);
  CHECK(zc_type_list_count(NULL) == 0);
  /* Filled in beforehand to show that a failed get leaves the caller's record as it was. */
  zc_type_count type = {"kept", 7};
  CHECK(!zc_type_list_get(NULL, 0, &type));
  CHECK_TEXT(type.ServiceType, "kept");
  zc_type_list_free(NULL);

  zc_withdrawal verdict;
  CHECK(zc_withdraw(NULL, "name", &verdict, &error) == ZC_INVALID_ARGUMENT);
  CHECK(error.status == ZC_INVALID_ARGUMENT);
  CHECK(zc_withdraw("type", NULL, &verdict, &error) == ZC_INVALID_ARGUMENT);
  /* With nowhere to put error details, the returned status alone still tells what was wrong. */
  CHECK(zc_withdraw("type", "name", NULL, NULL) == ZC_INVALID_ARGUMENT);

  const char* bus = getenv("ORVA_BUS_URL");
  const char* no_bus = getenv("ZEROCONFIG_TEST_NO_BUS");
  CHECK(bus != NULL && no_bus != NULL);
  if (bus == NULL || no_bus == NULL) return;
  char saved_bus[256];
  snprintf(saved_bus, sizeof saved_bus, "%s", bus);
  setenv("ORVA_BUS_URL", no_bus, 1);
  CHECK(zc_types(&error) == NULL);
  CHECK(error.status == ZC_NO_BUS);
  /* Set to true first, so the checks below prove that a failed call clears the verdict rather than
     leaving old values in it. */
  verdict.Accepted = verdict.Retry = verdict.NotFound = true;
  CHECK(zc_withdraw("type", "name", &verdict, &error) == ZC_NO_BUS);
  CHECK(error.status == ZC_NO_BUS && error.message[0] != '\0');
  CHECK(!verdict.Accepted && !verdict.Retry && !verdict.NotFound && verdict.Reason[0] == '\0');
  CHECK(zc_types(NULL) == NULL);
  setenv("ORVA_BUS_URL", saved_bus, 1);
}

int main(void) {
  ListHoldsTheCallersEntries();
  QueryAppendsTheAnsweredNodes();
  TextTravelsInTheCodePageAndComesBackInUtf8();
  FiltersRunOverTheWholeList();
  FailuresLeaveTheListAsItWas();
  WithoutAnAnswerQueryGivesZero();
  ConfirmSendsTheCommand();
  RefusalsSayWhatWasRefused();
  ClientsKeepToTheirOptions();
  VersionIsTheProjects();
  AdministrationWithoutAnAnswer();
  if (failures != 0) fprintf(stderr, "%d checks failed\n", failures);
  /* The count itself is not the exit status: a parent sees its low 8 bits, so 256 failures would
     look like success. */
  return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
