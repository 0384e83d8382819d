/* The subjects of the protocol that programs written in C (the C interface's
 * tests among them) and shell scripts compare the bus's refusals with, as
 * BusProtocol.h spells them; the protocol's tests check that the two agree. */
#ifndef ZEROCONFIG_PROTOCOL_BUS_SUBJECTS_H_
#define ZEROCONFIG_PROTOCOL_BUS_SUBJECTS_H_

/* The root of the inboxes nats.c makes (kInboxRoot), and the start of every
 * inbox the service answers (kInboxStart). */
#define ZC_INBOX_ROOT "_INBOX"
#define ZC_INBOX_START "_INBOX."
/* The subject of announcements (kAnnounceSubject). */
#define ZC_ANNOUNCE_SUBJECT "ZeroConfig.Announce"
/* The subject of the watch's beats (kWatchBeatSubject). */
#define ZC_WATCH_BEAT_SUBJECT "ZeroConfig.Watch.Beat"

#endif /* ZEROCONFIG_PROTOCOL_BUS_SUBJECTS_H_ */
