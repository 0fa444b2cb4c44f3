/* newvqk: event tracking for any host program. Events become records that go, one log item each, to the
 * log-service producer library.
 *
 * Every text passed in is UTF-8 (JSON object text for properties), owned by the caller and copied before
 * the call returns. No function returns a result: every refusal and every send is reported through the
 * log function (level 1 for failures, level 0 for an accepted item), on the calling thread. The library
 * starts no thread; the send-done function is only handed on to the producer, which calls it on its own
 * sender thread after each batch.
 *
 * Expected order: set the log function, the send-done function and the info (any order), then global
 * properties as often as wanted, then newvqk_create once, then newvqk_upload_track freely. A log
 * function must not call newvqk_set_all_event_properties or newvqk_upload_track.
 */
#ifndef NEWVQK_H
#define NEWVQK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NEWVQK_API __attribute__((visibility("default")))

typedef void (*newvqk_log_function)(int level, const char* message);

/* The producer's send-done function: logstore, result (0 delivered), item count, body bytes, message,
 * user data. */
typedef void (*newvqk_send_done_function)(const char* logstore, unsigned int result, uint64_t item_count,
                                          uint64_t body_bytes, const char* message, void* user_data);

NEWVQK_API void newvqk_set_log_function(newvqk_log_function log);
NEWVQK_API void newvqk_set_send_done_function(newvqk_send_done_function callback);
NEWVQK_API void newvqk_set_info(const char* channel, const char* app_channel, const char* img_channel,
                                const char* appkey, const char* version);
NEWVQK_API void newvqk_create(const char* endpoint, const char* project, const char* logstore,
                              const char* access_key_id, const char* access_key_secret);
NEWVQK_API void newvqk_destroy(void);
NEWVQK_API void newvqk_set_all_event_properties(const char* properties_json);
NEWVQK_API void newvqk_upload_track(const char* event_name, const char* properties_json);

#ifdef __cplusplus
}
#endif

#endif
