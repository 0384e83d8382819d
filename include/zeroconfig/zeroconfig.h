/*
 * The C interface of zeroconfig: the client of the ZeroConfig service of the
 * service bus for C and for every language that can call C (C11 and C++).
 *
 * The operations are those of ORVA::ZeroConfig::ZeroConfig (see
 * <zeroconfig/ZeroConfig.h>): the same requests on the bus, the same
 * time-out, the same filters over the whole list. The records live in a list
 * that the library allocates and frees; the caller creates it with
 * zc_node_list_new, reads it by index with zc_node_list_get, passes it to the
 * queries, which append to it (and filter it), and frees it with
 * zc_node_list_free. Nothing allocated by the library is freed by the caller
 * or the other way round.
 *
 * Text is UTF-8 in both directions.
 *
 * Failures: a query returns -1 and, when the caller passed a zc_error, fills
 * it with the kind of failure, a message and (for an answer that is not
 * valid JSON) the byte offset of the fault. The list is then exactly as it
 * was before the call: what the query had appended is removed again. No C++
 * exception ever leaves a function of this header.
 *
 * Threads: as in C++, all calls share one bus connection, made by the first
 * and kept until the process ends. Calls from several threads are
 * independent as long as each list is used by one thread at a time (reading
 * one list from several threads at once is fine). The time-out is one value for the whole process:
 * set it while no call runs.
 */
#ifndef ZEROCONFIG_ZEROCONFIG_H
#define ZEROCONFIG_ZEROCONFIG_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "zeroconfig/Export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The service types a caller usually asks for; any other text is just as valid. */
#define ZC_ServiceTypeID_Kelvo "orva,Kelvo"
#define ZC_ServiceTypeID_Drevo "orva,Drevo"
#define ZC_ServiceTypeID_Quam "orva,Quam"
#define ZC_ServiceTypeID_Silbo "orva,Silbo"
#define ZC_ServiceTypeID_Nerat "orva-Nerat"
#define ZC_ServiceTypeID_Ustrel "orva,Ustrel"
#define ZC_ServiceTypeID_Mabri "orva-Mabri"
#define ZC_ServiceTypeID_MabriHardware "orva-Mabri,Hardware"

/* What went wrong in a call. */
typedef enum zc_status {
  ZC_OK = 0,
  /* The service's answer is not valid JSON; zc_error.offset tells where
   * (-1 for the list of types, whose faults have no offset). */
  ZC_INVALID_ANSWER = 1,
  /* The service's answer is too long to take: 512 MiB or longer, or a list of
   * more than 1,000,000 nodes. */
  ZC_ANSWER_TOO_LONG = 2,
  /* The library ran out of memory. */
  ZC_OUT_OF_MEMORY = 3,
  /* A null list, service type or record was passed. */
  ZC_INVALID_ARGUMENT = 4,
  /* Any other failure inside the library. */
  ZC_FAILED = 5,
  /* Why a query got no answer (its return is not -1 then): no bus could be
   * reached, the bus knows no ZeroConfig service, no answer came within the
   * time-out, the bus failed otherwise (TLS, lost connection), ORVA_BUS_URL
   * is not a usable list (a scheme other than nats:// and tls://, or both in
   * one list) or ORVA_BUS_INBOX_PREFIX not an inbox prefix the service
   * answers, the bus's permissions refused the publication of the query or
   * the subscription to its inbox (the message names the subject), or the
   * bus refused the login. A refusal ends the call at once. */
  ZC_NO_BUS = 6,
  ZC_NO_SERVICE = 7,
  ZC_TIMED_OUT = 8,
  ZC_BUS_FAILED = 9,
  ZC_INVALID_ENDPOINT = 10,
  ZC_NOT_PERMITTED = 11,
  ZC_NOT_AUTHORIZED = 12,
  /* The service has the nodes, but their answer is larger than the bus
   * carries in one message (its max_payload), so it refused to send it; the
   * message says how large ("answer of 10000 nodes in 2100042 bytes, more
   * than the bus's maximum message size of 1048576 bytes"). Not to be
   * confused with ZC_ANSWER_TOO_LONG, an answer that came but that the
   * library will not take. The query returns 0, its list untouched. */
  ZC_ANSWER_TOO_LARGE = 13
} zc_status;

/* The size of zc_error.message, its terminating NUL included. */
#define ZC_ERROR_MESSAGE_SIZE 256

/*
 * The details of a failed call, filled by the library into a zc_error the
 * caller owns (on the stack, typically). After a successful call it holds
 * ZC_OK, offset -1 and an empty message; after a query that got no answer,
 * one of ZC_NO_BUS to ZC_ANSWER_TOO_LARGE with its message.
 */
typedef struct zc_error {
  zc_status status;
  /* For ZC_INVALID_ANSWER the byte offset of the fault in the answer, from 0;
   * otherwise -1. */
  int64_t offset;
  /* A NUL-terminated UTF-8 message naming the fault (and for an invalid
   * answer its offset), e.g. "BSTJSON: not valid JSON: expected a value,
   * found '}' at byte 23"; cut at a character boundary if longer. */
  char message[ZC_ERROR_MESSAGE_SIZE];
} zc_error;

/*
 * One service node, as read from a list: the fields of ServiceNode in their
 * order. Text fields point into the list: they are valid until the list is
 * next passed to a query (also one that fails) or an append, or freed. A
 * record filled by a query carries text, possibly empty, in every text field.
 */
typedef struct zc_node {
  const char* ServiceName;
  const char* ServiceType;
  /* The node's display text; its host name when the service reports none. */
  const char* DisplayText;
  const char* HostName;
  const char* IPAddress;
  /* The service's local mark of the node; the local and remote queries filter on it. */
  bool IsLocal;
  bool IsOnline;
  int32_t TCPPort;
  /* The node's "Message" member: its text, or its JSON text when it is not a string. */
  const char* JSON;
} zc_node;

/* A growable, ordered list of service nodes, owned by the library. */
typedef struct zc_node_list zc_node_list;

/* A new, empty list; null when memory ran out. Free it with zc_node_list_free. */
ZEROCONFIG_EXPORT zc_node_list* zc_node_list_new(void);

/* Frees the list and every record in it. A null list is ignored. */
ZEROCONFIG_EXPORT void zc_node_list_free(zc_node_list* list);

/* The number of records in the list (0 for a null list). */
ZEROCONFIG_EXPORT size_t zc_node_list_count(const zc_node_list* list);

/*
 * Fills `node` with the record at `index` (from 0) and returns true; returns
 * false and leaves `node` alone when the list or `node` is null or `index` is
 * not below the count.
 */
ZEROCONFIG_EXPORT bool zc_node_list_get(const zc_node_list* list, size_t index, zc_node* node);

/*
 * Appends a copy of `node` (its texts copied; a null text becomes empty) to
 * the list, as a caller's own entry. Returns ZC_OK, ZC_INVALID_ARGUMENT for a
 * null list or node, or ZC_OUT_OF_MEMORY (the list then unchanged).
 */
ZEROCONFIG_EXPORT zc_status zc_node_list_append(zc_node_list* list, const zc_node* node);

/*
 * Asks the ZeroConfig service for the nodes of `service_type` (UTF-8; it
 * travels in Windows-1252, a character that code page lacks as '?') and
 * appends one record per node to `list`, which is not cleared first. Returns
 * the number of records in the whole list, or 0 with the list untouched when
 * no answer came: no bus, no service, nothing within the time-out, or the
 * service's refusal of an answer too large for the bus. Then `error` (when
 * not null) tells which, by a status from ZC_NO_BUS to ZC_ANSWER_TOO_LARGE
 * (also when the caller's earlier records make the count more than 0); after
 * an answer, even one without nodes, it holds ZC_OK.
 *
 * Returns -1 on failure, with `error` (when not null) filled: an answer that
 * is not valid JSON, too long an answer, memory running out, or a null
 * service type or list. The list is then as it was before the call.
 */
ZEROCONFIG_EXPORT int32_t zc_query(const char* service_type, zc_node_list* list, zc_error* error);

/*
 * zc_query, then removes every record of the whole list (also the caller's
 * earlier ones) whose IsLocal is false. Returns the list's count, or -1 as
 * zc_query does (the list then as it was, unfiltered).
 */
ZEROCONFIG_EXPORT int32_t zc_query_local(const char* service_type, zc_node_list* list,
                                         zc_error* error);

/* zc_query, then removes every record of the whole list whose IsLocal is true. */
ZEROCONFIG_EXPORT int32_t zc_query_remote(const char* service_type, zc_node_list* list,
                                          zc_error* error);

/*
 * Sends the service the confirm command, which has no answer. True, whether
 * or not the command arrived; false only when the library failed inside
 * (memory ran out) before it could send.
 */
ZEROCONFIG_EXPORT bool zc_confirm(void);

/* The library's version, "MAJOR.MINOR.PATCH": static text, never to be freed. */
ZEROCONFIG_EXPORT const char* zc_version(void);

/* The time-out of every bus exchange in milliseconds (5000 unless set). */
ZEROCONFIG_EXPORT int zc_time_out(void);

/* Sets the time-out of every later bus exchange, in milliseconds. */
ZEROCONFIG_EXPORT void zc_set_time_out(int milliseconds);

/*
 * Watching a service type (see ORVA::ZeroConfig::Watch in
 * <zeroconfig/Watch.h>): the events, in the order of the C++ WatchEvent.
 */
typedef enum zc_watch_event {
  ZC_WATCH_PRESENT = 0,   /* a node known when the watch (first) synced */
  ZC_WATCH_IN_SYNC = 1,   /* every node reported; changes follow */
  ZC_WATCH_ADDED = 2,     /* a node new to the type */
  ZC_WATCH_CHANGED = 3,   /* a node whose fields changed */
  ZC_WATCH_ONLINE = 4,    /* a node renewed after it went offline */
  ZC_WATCH_OFFLINE = 5,   /* a node whose TTL passed without renewal */
  ZC_WATCH_REMOVED = 6,   /* a node withdrawn, expired or gone from the file */
  ZC_WATCH_LOST_SYNC = 7, /* the watch lost the service, or the service refused
                             its sync (see zc_watch_refusal); it syncs again */
  ZC_WATCH_REFUSED = 8    /* the bus refused the watch; see zc_watch_refusal */
} zc_watch_event;

/*
 * Called for each event with the caller's `context`, the event and the node, valid during the call
 * only (its texts too); for ZC_WATCH_IN_SYNC, ZC_WATCH_LOST_SYNC and ZC_WATCH_REFUSED a node of
 * empty texts.
 */
typedef void (*zc_watch_handler)(void* context, zc_watch_event event, const zc_node* node);

/* A watch, owned by the library until zc_watch_stop. */
typedef struct zc_watch zc_watch;

/*
 * Starts following `service_type` (UTF-8) and returns at once. Handlers of
 * every watch run on one thread of the library, one call at a time. Returns
 * null, with `error` (when not null) filled, for a null service type or
 * handler (ZC_INVALID_ARGUMENT) or when memory ran out.
 */
ZEROCONFIG_EXPORT zc_watch* zc_watch_start(const char* service_type, zc_watch_handler handler,
                                           void* context, zc_error* error);

/*
 * Stops and frees the watch: returns once no call of its handler runs or
 * will run (at once from inside its own handler, which then finishes). A
 * null watch is ignored.
 */
ZEROCONFIG_EXPORT void zc_watch_stop(zc_watch* watch);

/*
 * What keeps the watch from following, as its last ZC_WATCH_IN_SYNC,
 * ZC_WATCH_LOST_SYNC or ZC_WATCH_REFUSED told (set before the handler's call
 * of it), with `error` (when not null) holding that status and a message
 * saying what was refused. ZC_NOT_PERMITTED or ZC_NOT_AUTHORIZED for good
 * once it reported ZC_WATCH_REFUSED (a refused login, subscription or sync
 * request; the handler is not called again). ZC_ANSWER_TOO_LARGE from a
 * ZC_WATCH_LOST_SYNC of a sync the service refused (the type's nodes more
 * than one bus message holds; the message says how large) until the next
 * ZC_WATCH_IN_SYNC: the watch asks again every 10 s. ZC_OK otherwise, and
 * ZC_INVALID_ARGUMENT for a null watch. Any thread may ask.
 */
ZEROCONFIG_EXPORT zc_status zc_watch_refusal(const zc_watch* watch, zc_error* error);

/*
 * A client of one bus (see ORVA::ZeroConfig::Client in <zeroconfig/Client.h>),
 * configured by its options alone: it reads no environment variable for
 * what they set, so clients of several buses live side by side. Its queries,
 * confirm, watches and announcements keep the contracts of the calls above,
 * on its bus and under its time-out. The client connects on its first call
 * and owns that connection; the watches and announcements made through it
 * keep it, so they may outlive the client, and it closes once the client
 * and all of them are gone. Any number of threads may use one client; it is
 * freed once no call of it runs. A child made by fork() may use its
 * parent's clients: each connects anew there.
 */
typedef struct zc_client zc_client;

/* How a client reaches its bus; a null or empty member takes the default. */
typedef struct zc_client_options {
  /* A NATS URL or a comma-separated list, as ORVA_BUS_URL takes; null or
   * empty: ORVA_BUS_URL when the client is made, else nats://127.0.0.1:53053. */
  const char* urls;
  /* The time-out of every call in milliseconds; 0: zc_time_out(), read at
   * each call; below 0, every call times out at once. */
  int32_t timeout_ms;
  /* The connection's name in the bus server's monitoring; it must hold no
   * secret. Null or empty: "ZC.Client <program>[<pid>]". */
  const char* name;
  /* As ORVA_BUS_INBOX_PREFIX takes; null or empty: ORVA_BUS_INBOX_PREFIX
   * when the client is made, else "_INBOX". */
  const char* inbox_prefix;
} zc_client_options;

/*
 * A new client for `options` (null: every default), which are copied; free
 * it with zc_client_free. Null, with `error` (when not null) filled, when
 * memory ran out.
 */
ZEROCONFIG_EXPORT zc_client* zc_client_new(const zc_client_options* options, zc_error* error);

/* Frees the client; a null client is ignored. */
ZEROCONFIG_EXPORT void zc_client_free(zc_client* client);

/* zc_query, zc_query_local, zc_query_remote and zc_confirm on `client`'s bus;
 * a null client is ZC_INVALID_ARGUMENT (false for the confirm). */
ZEROCONFIG_EXPORT int32_t zc_client_query(zc_client* client, const char* service_type,
                                          zc_node_list* list, zc_error* error);
ZEROCONFIG_EXPORT int32_t zc_client_query_local(zc_client* client, const char* service_type,
                                                zc_node_list* list, zc_error* error);
ZEROCONFIG_EXPORT int32_t zc_client_query_remote(zc_client* client, const char* service_type,
                                                 zc_node_list* list, zc_error* error);
ZEROCONFIG_EXPORT bool zc_client_confirm(zc_client* client);

/* zc_watch_start on `client`'s bus; a null client is ZC_INVALID_ARGUMENT. */
ZEROCONFIG_EXPORT zc_watch* zc_client_watch_start(zc_client* client, const char* service_type,
                                                  zc_watch_handler handler, void* context,
                                                  zc_error* error);

/*
 * Announcing a node to the service's live registry (see
 * ORVA::ZeroConfig::Announcement in <zeroconfig/Announcement.h>) for as long
 * as the announcement lives: where it stands, in the order of the C++ State.
 */
typedef enum zc_announcement_state {
  ZC_ANNOUNCEMENT_PENDING = 0,   /* not answered yet */
  ZC_ANNOUNCEMENT_ANNOUNCED = 1, /* the service took the last announcement */
  ZC_ANNOUNCEMENT_REFUSED = 2,   /* refused; nothing is retried */
  ZC_ANNOUNCEMENT_RETRYING = 3,  /* no bus, no service or no answer, or renewals behind the TTL */
  ZC_ANNOUNCEMENT_WITHDRAWN = 4  /* inherited by a forked child */
} zc_announcement_state;

/* An announcement, owned by the library until zc_announcement_withdraw. */
typedef struct zc_announcement zc_announcement;

/*
 * Starts announcing a copy of `node` on `client`'s bus with a TTL of
 * `ttl_seconds`, and returns at once. Null, with `error` (when not null)
 * filled, for a null client or node (ZC_INVALID_ARGUMENT) or when memory or
 * the system's random bytes ran out.
 */
ZEROCONFIG_EXPORT zc_announcement* zc_client_announce(zc_client* client, const zc_node* node,
                                                      int32_t ttl_seconds, zc_error* error);

/*
 * Where the announcement stands, waiting first at most `wait_ms` for the
 * first answer (0: not at all). `error` (when not null) holds ZC_OK and, as
 * its message, why it was refused or is being retried (empty otherwise).
 * A null announcement is ZC_ANNOUNCEMENT_WITHDRAWN, with ZC_INVALID_ARGUMENT.
 */
ZEROCONFIG_EXPORT zc_announcement_state
zc_announcement_state_of(const zc_announcement* announcement, int32_t wait_ms, zc_error* error);

/*
 * zc_client_announce on the bus of the calls above (ORVA_BUS_URL) under
 * zc_time_out(), both read now; a null node is ZC_INVALID_ARGUMENT.
 */
ZEROCONFIG_EXPORT zc_announcement* zc_announce(const zc_node* node, int32_t ttl_seconds,
                                               zc_error* error);

/*
 * Withdraws the node and frees the announcement (see ~Announcement for how
 * long that takes). A null announcement is ignored.
 */
ZEROCONFIG_EXPORT void zc_announcement_withdraw(zc_announcement* announcement);

/*
 * What an operator asks of the service beside the queries (see
 * ORVA::ZeroConfig::ServiceAdministration in
 * <zeroconfig/ServiceAdministration.h>), on the bus of the calls above and
 * under zc_time_out(), or on a client's. Each returns, or leaves in `error`
 * (when not null), ZC_OK once the service answered, or why no answer came
 * (ZC_NO_BUS to ZC_NOT_AUTHORIZED; a service of an older kind shows as
 * ZC_NO_SERVICE or ZC_TIMED_OUT).
 */

/* One service type the service knows, as read from a list: its text points
 * into the list and is valid until the list is freed. */
typedef struct zc_type_count {
  const char* ServiceType;
  int32_t NodeCount;
} zc_type_count;

/* The service types a service knows, in the order of their names; owned by
 * the library until zc_type_list_free, and never changed, so that any number
 * of threads may read it at once. */
typedef struct zc_type_list zc_type_list;

/*
 * The service types of the service's nodes file and of its registry of
 * announced nodes, each with the number of its nodes, as a new list (empty
 * when the service knows none) to free with zc_type_list_free. Null when no
 * answer came, when the answer cannot be read (ZC_INVALID_ANSWER, offset -1)
 * or when memory ran out (ZC_OUT_OF_MEMORY).
 */
ZEROCONFIG_EXPORT zc_type_list* zc_types(zc_error* error);

/* zc_types on `client`'s bus, under its time-out; a null client is
 * ZC_INVALID_ARGUMENT. */
ZEROCONFIG_EXPORT zc_type_list* zc_client_types(zc_client* client, zc_error* error);

/* Frees the list; a null list is ignored. */
ZEROCONFIG_EXPORT void zc_type_list_free(zc_type_list* list);

/* The number of types in the list (0 for a null list). */
ZEROCONFIG_EXPORT size_t zc_type_list_count(const zc_type_list* list);

/*
 * Fills `type` with the entry at `index` (from 0) and returns true; returns
 * false and leaves `type` alone when the list or `type` is null or `index` is
 * not below the count.
 */
ZEROCONFIG_EXPORT bool zc_type_list_get(const zc_type_list* list, size_t index,
                                        zc_type_count* type);

/* The service's verdict on a withdrawal: the fields of WithdrawalVerdict. */
typedef struct zc_withdrawal {
  bool Accepted; /* only ever true once the service answered */
  bool Retry;    /* refused for the moment only: the same request may succeed later */
  bool NotFound; /* accepted, but the service held no such announced node */
  /* Why the service refused it, NUL-terminated UTF-8 cut at a character
   * boundary; empty otherwise. */
  char Reason[ZC_ERROR_MESSAGE_SIZE];
} zc_withdrawal;

/*
 * Asks the service to remove the announced node `service_name` of
 * `service_type` (both UTF-8), as one who did not announce it: the service
 * takes it only for a node that is offline (its TTL passed without renewal),
 * refusing an online node's withdrawal, which stays with its announcer, and
 * a node of its nodes file. Fills `verdict` and returns ZC_OK once the
 * service answered. Otherwise `verdict` is all false with an empty reason,
 * and the return is why no answer came, ZC_INVALID_ARGUMENT for a null
 * type, name or verdict (the verdict then untouched), or ZC_OUT_OF_MEMORY.
 */
ZEROCONFIG_EXPORT zc_status zc_withdraw(const char* service_type, const char* service_name,
                                        zc_withdrawal* verdict, zc_error* error);

/* zc_withdraw on `client`'s bus, under its time-out; a null client is
 * ZC_INVALID_ARGUMENT (the verdict then untouched). */
ZEROCONFIG_EXPORT zc_status zc_client_withdraw(zc_client* client, const char* service_type,
                                               const char* service_name, zc_withdrawal* verdict,
                                               zc_error* error);

#ifdef __cplusplus
}
#endif

#endif /* ZEROCONFIG_ZEROCONFIG_H */
