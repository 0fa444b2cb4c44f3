/* Log-service producer: a small client library that takes log items from any thread, batches them on a
 * sender thread of its own and posts each batch to the log service.
 *
 * Wire format (one request per batch):
 *   POST <endpoint>/logservice/v1/<project>/<logstore>      (project and logstore percent-encoded)
 *   Content-Type: application/json
 *   X-Quor-Date: <seconds since 1970>
 *   X-Quor-Content-Sha256: <lower-case hex SHA-256 of the body>
 *   Authorization: QLOG-HMAC-SHA256 Credential=<access key id>, Signature=<lower-case hex>
 *   body: {"items":[{"time":<ms since 1970>,"contents":{"<key>":"<value>",...}},...]}
 * The signature is HMAC-SHA256 under the access key secret of
 *   "POST\n" + <request path> + "\n" + <X-Quor-Date> + "\n" + <X-Quor-Content-Sha256>,
 * so the secret itself never travels. Only http and https endpoints are accepted; redirects are not
 * followed and TLS peers are verified.
 */
#ifndef LOG_PRODUCER_H
#define LOG_PRODUCER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LOG_PRODUCER_API __attribute__((visibility("default")))

typedef struct log_producer log_producer;

/* Results of aliyun_log_add_log. */
enum {
  LOG_PRODUCER_OK = 0,
  LOG_PRODUCER_INVALID_ARGUMENT = -1, /* null producer or pairs, pair count below 1, a null text */
  LOG_PRODUCER_ITEM_TOO_LARGE = -3,   /* keys and values together exceed max_item_bytes */
  LOG_PRODUCER_QUEUE_FULL = -4,       /* max_queue_bytes are waiting to be sent already */
  LOG_PRODUCER_CLOSING = -5           /* aliyun_log_destroy has begun */
};

/* Results passed to the send-done function, one call per batch. */
enum {
  LOG_PRODUCER_SEND_OK = 0,
  LOG_PRODUCER_SEND_NETWORK_ERROR = 1, /* no answer; message is the transfer error */
  LOG_PRODUCER_SEND_REFUSED = 2,       /* the service answered other than 2xx; message "HTTP <status>" */
  LOG_PRODUCER_SEND_DROPPED = 3        /* destroy's time ran out before the batch was delivered */
};

/* Called on the sender thread after each batch: the producer's logstore, one of the results above, the
 * number of items and body bytes of the batch, a short text ("ok" on success; never a key) and the
 * options' user_data. The texts are valid only during the call. */
typedef void (*log_producer_send_done_function)(const char* logstore, unsigned int result,
                                                uint64_t item_count, uint64_t body_bytes,
                                                const char* message, void* user_data);

/* Tuning of one producer. A zero field, or a null options pointer, takes the default. */
typedef struct log_producer_options {
  uint32_t linger_ms;        /* how long the oldest queued item waits for company; 1000 */
  uint32_t max_batch_items;  /* items per request; 512 */
  uint32_t max_batch_bytes;  /* key and value bytes per request; 1 MiB */
  uint32_t max_item_bytes;   /* largest item accepted; 1 MiB */
  uint32_t max_queue_bytes;  /* bytes waiting before aliyun_log_add_log refuses; 32 MiB */
  uint32_t send_timeout_ms;  /* one request, connection included; 15000 */
  uint32_t close_timeout_ms; /* how long aliyun_log_destroy may spend delivering what is queued; 5000 */
  void* user_data;           /* handed to the send-done function */
} log_producer_options;

/* Starts a producer and its sender thread. The texts are copied. Null when an argument is null or
 * empty, the endpoint is not an http or https URL, or the sender thread cannot start. */
LOG_PRODUCER_API log_producer* aliyun_log_create(const char* endpoint, const char* project,
                                                 const char* logstore, const char* access_key_id,
                                                 const char* access_key_secret,
                                                 const log_producer_options* options);

/* Sets the function every producer of the process calls after each batch (null: none). */
LOG_PRODUCER_API void aliyun_log_set_send_done_function(log_producer_send_done_function function);

/* Queues one item of pair_count key/value pairs: pairs[2i] is a key, pairs[2i+1] its value, all UTF-8
 * and NUL-terminated; they are copied before the call returns. LOG_PRODUCER_OK when queued. */
LOG_PRODUCER_API int aliyun_log_add_log(log_producer* producer, int pair_count, const char* const* pairs);

/* Sends what is queued within close_timeout_ms, reports anything left as dropped, joins the sender
 * thread and frees the producer. The handle must not be used again. A null handle is ignored. */
LOG_PRODUCER_API void aliyun_log_destroy(log_producer* producer);

#ifdef __cplusplus
}
#endif

#endif
