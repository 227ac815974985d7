/* nuv: real-time speech processing, C library interface.
 *
 * Every fallible entry returns a NuvErrorCode (0 on success) and writes its
 * results through out-pointers. A null handle, input pointer or out-pointer
 * yields NUV_ERROR_NULL_POINTER before anything is touched, and out-pointers
 * are written only on success. No entry lets a C++ exception escape; an
 * internal failure the entry has no status for (memory exhausted, say)
 * becomes NUV_ERROR_INTERNAL.
 *
 * Release order: handles may be destroyed in any order; shared state is
 * reference-counted. A processor or detector keeps its model loaded, and a
 * context keeps its parameters readable, after the other handle is gone.
 *
 * Threads: a model handle may be used by any number of threads at once. A
 * processor or detector handle is driven by one thread at a time (create,
 * initialise, process, terminate-session and destroy never overlap on one
 * handle); different handles are independent even when they share a model.
 * Context handles may be used from any thread while their owner processes; the
 * analyzer of a pair may be used from one other thread while its collector
 * buffers.
 */
#ifndef NUV_H
#define NUV_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(NUV_BUILDING_LIBRARY)
#define NUV_API __attribute__((visibility("default")))
#else
#define NUV_API
#endif

typedef uint32_t NuvErrorCode;

#define NUV_OK 0u
#define NUV_ERROR_NULL_POINTER 1u
#define NUV_ERROR_PARAMETER_OUT_OF_RANGE 2u
#define NUV_ERROR_NOT_INITIALIZED 3u
#define NUV_ERROR_AUDIO_CONFIG_UNSUPPORTED 4u
#define NUV_ERROR_AUDIO_CONFIG_MISMATCH 5u
#define NUV_ERROR_INTERNAL 7u
#define NUV_ERROR_MODEL_INVALID 100u
#define NUV_ERROR_MODEL_VERSION_UNSUPPORTED 101u
#define NUV_ERROR_FILE_PATH_INVALID 102u
#define NUV_ERROR_FILE_SYSTEM 103u
#define NUV_ERROR_MODEL_DATA_UNALIGNED 104u
#define NUV_ERROR_MODEL_TYPE_UNSUPPORTED 105u

/* ---- Handles ------------------------------------------------------------
 *
 * NuvModel: a loaded .nuvmodel file (read-only shared mapping of the file plus
 * the model decoded over it). Made by nuv_model_create_from_file, released by
 * nuv_model_destroy. A model handle is immutable: any number of threads may
 * query it at once. Everything made from a model later (processors, detectors,
 * analyzers) holds its own share of the loaded model, so the model handle may
 * be destroyed first; the file stays mapped until the last holder is gone.
 */
typedef struct NuvModel NuvModel;

/* ---- Version queries (no allocation, never block, any thread) ----------- */

/* The library's version text, "0.23.0": static, never freed, the same pointer on every call. */
NUV_API const char* nuv_get_sdk_version(void);

/* The .nuvmodel container format version that nuv_model_create_from_file accepts (7). */
NUV_API uint32_t nuv_get_compatible_model_version(void);

/* ---- Model entries ------------------------------------------------------ */

/* Opens the .nuvmodel file at `path` (NUL-terminated, UTF-8), maps it read-only
 * and shared, checks and decodes it, and writes a new handle to *out.
 * Allocates and blocks on the file system: never call it on an audio thread.
 * Thread-safe. The file must not be modified while the model is loaded;
 * moving or unlinking it has no effect.
 * Returns 0; 1 when `out` or `path` is null; 102 when the path is not valid
 * UTF-8 (the file system is not touched); 103 when the file cannot be opened,
 * measured or mapped, or is not a regular file (FIFOs and devices are refused
 * without waiting); 101 when the container's format version is not
 * nuv_get_compatible_model_version(); 104 when the model data is not 64-byte
 * aligned; 100 for any other invalid container or an identifier containing a
 * NUL byte; 7 for an internal failure. On failure *out is not written and
 * nothing is left behind.
 * Sizes the file declares are bounded before anything is allocated from them;
 * a model past a bound is invalid (100), here or at creation:
 *   - native sample rate at most 192000 Hz;
 *   - FFT size at most one second at the native rate (fft_size <= sample_rate);
 *   - every frame count (look-ahead, a network's look-back window, an analysis
 *     window, enrollment input) times the FFT size at most one minute at the
 *     native rate;
 *   - each of the state, stack and heap arenas at most 256 MiB. */
NUV_API NuvErrorCode nuv_model_create_from_file(NuvModel** out, const char* path);

/* Releases the handle: its identifier text and its share of the loaded model
 * (unmapping the file when it was the last share). Null does nothing. Must not
 * race with other calls on the same handle. Does not block. */
NUV_API void nuv_model_destroy(NuvModel* model);

/* The model's identifier as NUL-terminated UTF-8, owned by the handle and valid
 * until nuv_model_destroy; null for a null handle. No allocation. */
NUV_API const char* nuv_model_get_id(const NuvModel* model);

/* Writes the model's native sample rate in Hz to *out. Returns 0, or 1 when
 * `model` or `out` is null. No allocation, any thread. */
NUV_API NuvErrorCode nuv_model_get_optimal_sample_rate(const NuvModel* model, uint32_t* out);

/* Writes the number of samples of one model hop at `sample_rate` to *out:
 * sample_rate * hop / native rate, rounded down (160, 441 and 480 at 16000,
 * 44100 and 48000 Hz for a 48000 Hz model with a 480-sample hop). The rate is
 * not range-checked here. Returns 0, or 1 when `model` or `out` is null. No
 * allocation, any thread. */
NUV_API NuvErrorCode nuv_model_get_optimal_block_size(const NuvModel* model, uint32_t sample_rate, size_t* out);

/* ---- Processors, detectors and their contexts ----------------------------
 *
 * NuvProcessor: speech enhancement of mono float audio, block by block, at any
 * sample rate from 8000 to 192000 Hz and any block size; the output is the
 * enhanced input delayed by a fixed number of samples (the audio delay).
 * NuvVad: voice-activity detection over the same kind of blocks; each model hop
 * publishes a speech probability and a speech decision.
 * NuvProcessorContext / NuvVadContext: read and set the owner's parameters and
 * read its published values from any thread, lock-free. A context shares only
 * the owner's parameter record: it may outlive its owner (it then keeps the last
 * values, which nothing updates any more) and may be destroyed at any time.
 *
 * Life of a processor or detector: create (not initialised) -> initialise ->
 * process ... -> destroy. Initialise may be repeated between process calls with
 * a new rate or block size; a failed initialise leaves the instance not
 * initialised.
 *
 * Real time: the process entries and every context entry allocate nothing,
 * take no lock and never wait. Create, initialise, terminate-session and
 * destroy allocate or may block: never call them on an audio thread.
 */
typedef struct NuvProcessor NuvProcessor;
typedef struct NuvVad NuvVad;
typedef struct NuvProcessorContext NuvProcessorContext;
typedef struct NuvVadContext NuvVadContext;

/* An instance's telemetry configuration, read only during the create call; the
 * caller keeps ownership of the record and of the string. 24 bytes on 64-bit
 * platforms. */
typedef struct NuvOtelConfig {
  uint8_t enable;              /* 1: metrics on, 0: off; overrides NUV_SDK_OTEL_ENABLE */
  const char* session_id;      /* NUL-terminated; null: an identifier drawn at random */
  uint32_t export_interval_ms; /* export period; 0: 60 s */
} NuvOtelConfig;

/* Processor parameters. */
#define NUV_PROCESSOR_PARAMETER_BYPASS 0u            /* 1.0 while bypassed, else 0.0 */
#define NUV_PROCESSOR_PARAMETER_ENHANCEMENT_LEVEL 1u /* 0.0 .. 1.0 */

/* Detector parameters. */
#define NUV_VAD_PARAMETER_SPEECH_HOLD_DURATION 0u    /* seconds, 0.0 .. the maximum (300 hops) */
#define NUV_VAD_PARAMETER_SENSITIVITY 1u             /* probability threshold, 0.0 .. 1.0 */
#define NUV_VAD_PARAMETER_MINIMUM_SPEECH_DURATION 2u /* seconds, 0.0 .. 1.0 */

/* Records the process-wide wrapper identifier that telemetry reports. The first
 * identifier from 0 to 9 is kept for the rest of the process; larger ones and
 * later calls change nothing. Any thread; lock-free. */
NUV_API void nuv_set_sdk_wrapper_id(uint32_t id);

/* Creates a processor for an enhancement model (the model's kind must be an
 * enhancement or the default enhancement model) and writes it to *out. The
 * processor holds its own share of the model, so `model` may be destroyed right
 * after. `otel` may be null (the environment decides whether metrics are on).
 * Allocates: never on an audio thread.
 * Returns 0; 1 when `out` or `model` is null; 105 for another kind of model or
 * a model this library has no runner for; 100 when the model's working memory
 * sizes cannot be honoured or its default enhancement level or level scale is
 * not finite; 7 for an internal failure. On failure *out is not written. */
NUV_API NuvErrorCode nuv_processor_create(NuvProcessor** out, const NuvModel* model, const NuvOtelConfig* otel);

/* Releases the processor: its processing state, its telemetry session (ending
 * the last live session of the process waits for its final exports), then its
 * share of the model. Null does nothing. Its contexts keep working. */
NUV_API void nuv_processor_destroy(NuvProcessor* processor);

/* Configures sample rate (8000 .. 192000 Hz), block size (samples per process
 * call) and whether calls may carry fewer samples than the block size. Builds
 * the buffers, clears all signal history and publishes the audio delay. May be
 * repeated between process calls. Allocates: never on an audio thread.
 * Returns 0; 1 for a null handle; 4 for a rate outside the range, a block
 * size (or model hop at that rate) of 0, or a block size whose buffers cannot
 * be had; 7 for an internal failure. On failure the processor is not
 * initialised. */
NUV_API NuvErrorCode nuv_processor_initialize(NuvProcessor* processor, uint32_t sample_rate, size_t block_size,
                                              bool variable_block_size);

/* Enhances `n` samples of `audio` in place: the output is the enhanced input
 * delayed by the audio delay. With a fixed block size n must equal it; with a
 * variable one n may be 0 .. the block size. Parameters and reset requests set
 * through contexts take effect at the start of the call. Allocates nothing,
 * takes no lock, never waits.
 * Returns 0; 1 when `processor` or `audio` is null; 3 before a successful
 * initialise (audio untouched); 5 for a block that breaks the block-size rule
 * (the n samples are set to 0.0); 7 after an internal failure while processing
 * (the n samples are set to 0.0), and on every later call until the processor
 * is initialised again. */
NUV_API NuvErrorCode nuv_processor_process(NuvProcessor* processor, float* audio, size_t n);

/* Ends the processor's telemetry session, if it has one; processing goes on
 * without export. Ending the last live session of the process waits for its
 * final exports. Returns 0, also when repeated or without telemetry; 1 for a
 * null handle. */
NUV_API NuvErrorCode nuv_processor_terminate_session(NuvProcessor* processor);

/* Creates a detector for a voice-activity model and writes it to *out; as
 * nuv_processor_create otherwise (105 for any other kind of model). */
NUV_API NuvErrorCode nuv_vad_create(NuvVad** out, const NuvModel* model, const NuvOtelConfig* otel);

/* Releases the detector as nuv_processor_destroy does. Null does nothing. */
NUV_API void nuv_vad_destroy(NuvVad* vad);

/* As nuv_processor_initialize, for a detector; also makes the detector's own
 * copy buffer of block-size samples. Returns 0, 1, 4 or 7. */
NUV_API NuvErrorCode nuv_vad_initialize(NuvVad* vad, uint32_t sample_rate, size_t block_size, bool variable_block_size);

/* Runs `n` samples through the detector; `audio` is only read (it is copied
 * first). Every completed model hop publishes one probability and one decision,
 * readable through a detector context. Allocates nothing, takes no lock, never
 * waits. Returns 0; 1 when `vad` or `audio` is null; 3 before a successful
 * initialise (audio not read); 5 for a block that breaks the block-size rule;
 * 7 after an internal failure, until initialised again. */
NUV_API NuvErrorCode nuv_vad_process(NuvVad* vad, const float* audio, size_t n);

/* As nuv_processor_terminate_session. */
NUV_API NuvErrorCode nuv_vad_terminate_session(NuvVad* vad);

/* Creates a context sharing the processor's parameters and writes it to *out.
 * Any number of contexts, at any time after creation. Allocates.
 * Returns 0, 1, or 7 for an internal failure. */
NUV_API NuvErrorCode nuv_processor_context_create(NuvProcessorContext** out, const NuvProcessor* processor);

/* Releases the context. Null does nothing. Any thread. */
NUV_API void nuv_processor_context_destroy(NuvProcessorContext* context);

/* The processor's audio delay in samples, as last published (before the first
 * initialise: the delay at the model's native rate). Returns 0 or 1. */
NUV_API NuvErrorCode nuv_processor_context_get_audio_delay(const NuvProcessorContext* context, size_t* out);

/* NUV_PROCESSOR_PARAMETER_ENHANCEMENT_LEVEL reads the level; any other
 * identifier reads bypass as 1.0 or 0.0. Returns 0 or 1. */
NUV_API NuvErrorCode nuv_processor_context_get_parameter(const NuvProcessorContext* context, uint32_t parameter,
                                                         float* out);

/* The value must lie in 0.0 .. 1.0 (NaN fails), else 2 and nothing changes.
 * NUV_PROCESSOR_PARAMETER_ENHANCEMENT_LEVEL stores the level; any other
 * identifier sets bypass to (value > 0.0). Acts from the processor's next
 * process call. Returns 0, 1 or 2. */
NUV_API NuvErrorCode nuv_processor_context_set_parameter(NuvProcessorContext* context, uint32_t parameter, float value);

/* Requests a reset: the next process call first clears all signal history and
 * model state, as a fresh initialise would. Several requests before that call
 * make one reset. Returns 0 or 1. */
NUV_API NuvErrorCode nuv_processor_context_reset(NuvProcessorContext* context);

/* Creates a context sharing the detector's parameters and published decisions.
 * Returns 0, 1, or 7 when the detector has no speech decision. Allocates. */
NUV_API NuvErrorCode nuv_vad_context_create(NuvVadContext** out, const NuvVad* vad);

/* Releases the context. Null does nothing. Any thread. */
NUV_API void nuv_vad_context_destroy(NuvVadContext* context);

/* The number of samples by which each decision lags its input. Returns 0 or 1. */
NUV_API NuvErrorCode nuv_vad_context_get_prediction_delay(const NuvVadContext* context, size_t* out);

/* The last hop's speech probability as the model returned it (0.0 at start and
 * after a reset). Returns 0 or 1. */
NUV_API NuvErrorCode nuv_vad_context_get_raw_probability(const NuvVadContext* context, float* out);

/* The last hop's speech decision, one byte 0 or 1. A decision and its
 * probability are separate values: a reader may see one from a newer hop than
 * the other. Returns 0 or 1. */
NUV_API NuvErrorCode nuv_vad_context_is_speech_detected(const NuvVadContext* context, bool* out);

/* The parameter as it was set (not rounded to hops): 0 hold duration, 1
 * sensitivity, any other the minimum speech duration. Returns 0 or 1. */
NUV_API NuvErrorCode nuv_vad_context_get_parameter(const NuvVadContext* context, uint32_t parameter, float* out);

/* Hold duration: 0.0 .. the maximum hold duration at the current rate (300
 * hops); sensitivity: 0.0 .. 1.0; minimum speech duration (and any other
 * identifier): 0.0 .. 1.0 s. Out of range or NaN: 2, nothing changes. Acts from
 * the detector's next process call. Returns 0, 1 or 2. */
NUV_API NuvErrorCode nuv_vad_context_set_parameter(NuvVadContext* context, uint32_t parameter, float value);

/* Requests a reset (as nuv_processor_context_reset) and at once clears the
 * published decision and probability. Returns 0 or 1. */
NUV_API NuvErrorCode nuv_vad_context_reset(NuvVadContext* context);

/* ---- Analyzer pairs: collector and analyzer -------------------------------
 *
 * An analyzer pair scores the most recent seconds of streamed audio with an
 * analysis model, split across two threads:
 * NuvCollector: on the audio thread. It re-blocks the caller's blocks to model
 * hops, transforms each hop to the model's spectrum (at any rate from 8000 to
 * 192000 Hz the model sees its own bins) and keeps a rolling window of the
 * newest frames, which it publishes after every hop. It never runs the model
 * and returns no audio.
 * NuvAnalyzer: on any one other thread at a time. It takes the newest published
 * window without locks (never a half-written one), runs the model over it and
 * writes the seven scores.
 * The two halves share only a small control record and the window exchange,
 * both reference-counted: either may be destroyed first, and the other keeps
 * working (a collector whose analyzer is gone goes on publishing unread
 * windows). An analyzer pair never has a telemetry session.
 *
 * Real time: nuv_collector_buffer allocates nothing, takes no lock and never
 * waits; nuv_analyzer_reset and nuv_analyzer_terminate_session neither.
 * Creation, nuv_collector_initialize and nuv_analyzer_analyze allocate or take
 * as long as the model needs: never call them on an audio thread.
 */
typedef struct NuvCollector NuvCollector;
typedef struct NuvAnalyzer NuvAnalyzer;

/* The scores of one analysis window, each nominally 0.0 .. 1.0; for all but
 * speaker_loudness lower means less problematic audio. */
typedef struct NuvAnalysisResult {
  float risk_score; /* the headline score, from the model's risk weights */
  float speaker_reverb;
  float speaker_loudness;
  float interfering_speech; /* NaN only when the model gives NaN for both of its estimates */
  float noise;
  float codec_degradation;
  float packet_loss;
} NuvAnalysisResult;

/* Creates both halves of a pair for an analysis model and writes them to
 * *out_collector and *out_analyzer. The analyzer holds its own share of the
 * model, so `model` may be destroyed right after. The collector starts not
 * initialised; the analyzer is usable at once and analyses silence until the
 * collector publishes. Allocates: never on an audio thread.
 * Returns 0; 1 when any argument is null; 105 for another kind of model or a
 * model this library has no runner for; 100 when the model's working memory,
 * network or analysis window cannot be made; 7 for an internal failure. On
 * failure neither handle is written. */
NUV_API NuvErrorCode nuv_analyzer_pair_create(NuvCollector** out_collector, NuvAnalyzer** out_analyzer,
                                              const NuvModel* model);

/* Releases the collector. Null does nothing. Must not race with other calls on
 * the same handle; the analyzer may be in a call meanwhile. */
NUV_API void nuv_collector_destroy(NuvCollector* collector);

/* Releases the analyzer: its model runner, then its share of the model. Null
 * does nothing. Must not race with other calls on the same handle; the
 * collector may be in a call meanwhile. */
NUV_API void nuv_analyzer_destroy(NuvAnalyzer* analyzer);

/* Configures sample rate (8000 .. 192000 Hz), block size and whether calls may
 * carry fewer samples than the block size; empties the window (the analyzer
 * then sees silence). Neither performs nor clears a pending reset request. May
 * be repeated between buffer calls. Allocates: never on an audio thread.
 * Returns 0; 1 for a null handle; 4 for a rate outside the range, a block size
 * (or model hop at that rate) of 0, or a block size whose buffers cannot be
 * allocated; 7 for an internal failure. On failure the collector is not
 * initialised. */
NUV_API NuvErrorCode nuv_collector_initialize(NuvCollector* collector, uint32_t sample_rate, size_t block_size,
                                              bool variable_block_size);

/* Buffers `n` samples of `audio` (only read): every completed model hop adds
 * one frame to the rolling window and publishes it. With a fixed block size n
 * must equal it; with a variable one n may be 0 .. the block size. A pending
 * reset request is carried out first. Allocates nothing, takes no lock, never
 * waits. Returns 0; 1 when `collector` or `audio` is null; 3 before a
 * successful initialise; 5 for a block that breaks the block-size rule. */
NUV_API NuvErrorCode nuv_collector_buffer(NuvCollector* collector, const float* audio, size_t n);

/* Analyses the newest window the collector published: its frames oldest first,
 * then zeros up to the model's window length (all zeros before the first hop
 * and while a reset request is pending). Writes *out only on success.
 * Returns 0; 1 when `analyzer` or `out` is null; 7 when the model cannot
 * analyse the window. */
NUV_API NuvErrorCode nuv_analyzer_analyze(NuvAnalyzer* analyzer, NuvAnalysisResult* out);

/* Requests a reset of the pair: the collector empties its window and buffered
 * audio at the start of its next buffer call; until then analyses see silence.
 * Lock-free, any thread. Returns 0 or 1. */
NUV_API NuvErrorCode nuv_analyzer_reset(NuvAnalyzer* analyzer);

/* The analyzer has no telemetry session: returns 0 (1 for a null handle). */
NUV_API NuvErrorCode nuv_analyzer_terminate_session(NuvAnalyzer* analyzer);

#ifdef __cplusplus
}
#endif

#endif /* NUV_H */
