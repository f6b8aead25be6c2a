// The protocol's commands, each declared once: its record (fields in writing
// order), its names, its failure behaviour and how each field is written.
// Everything else about a command is derived from these declarations, and
// the catalogue at the end is the one list of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "commands/fields.hpp"
#include "primitives/values.hpp"

namespace halvex::commands {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using i16 = std::int16_t;
using i64 = std::int64_t;
using str = std::string;
// value_of_t strips this wrapper, so a fallback on an opt<T> field is converted to T, while
// is_optional_v tells optional members from required ones.
template <class T>
using opt = std::optional<T>;

// The exact text users see when a session command cannot be sent: callers
// match it, so it stays word for word although it reads like a placeholder.
inline constexpr std::string_view session_failure_text = "TODO: panic message";
// Every session and resource command below shares this value; its text is non-empty, so is_fatal()
// is true for all of them.
inline constexpr OnSendFailure session_failure = fatal(session_failure_text);

// Each HALVEX_COMMAND and HALVEX_FIELD below takes one counter value from here on.
constexpr int counter_before_records = __COUNTER__;

// Session and resource commands.

struct ProtocolVersion {
    // The fourth argument fills client_name, so client_method() yields get_protocol_version while
    // name, used for the constructor, stays protocol_version. With no fields the record takes a
    // single counter value, its declaration_tick.
    HALVEX_COMMAND("ProtocolVersion", "protocol_version", session_failure, "get_protocol_version");
};

struct GetVersion {
    // client_name is left empty here, so client_method() returns name itself, get_version.
    HALVEX_COMMAND("GetVersion", "get_version", session_failure);
};

struct Login {
    // The tick recorded here is the base for the five fields below: the first HALVEX_FIELD draws
    // tick+1 and so becomes FieldPosition<0>, the last FieldPosition<4>, and count_fields stops at
    // the first missing position, giving field_count 5.
    HALVEX_COMMAND("Login", "login", session_failure);
    // Bound as Field<str, Access> with prefix " " and no fallback; the client method fills it from
    // the client's username instead of taking a parameter.
    HALVEX_FIELD(str, username, positional().filled_by_client(FromClient::Username));
    HALVEX_FIELD(str, password, positional().filled_by_client(FromClient::Password));
    // defaults_to<2> is a Fallback<int>; bind converts it with static_cast to the member's value
    // type, u8, so the descriptor holds Fallback<u8>{2}. The cast narrows, so a default above 255
    // would wrap: defaults_to<300> would give 44. HiddenFallback keeps major out of the client
    // method and writes this fallback.
    HALVEX_FIELD(u8, major, positional(defaults_to<2>).filled_by_client(FromClient::HiddenFallback));
    // The same pattern as major with fallback 3; fields are written in declaration order, so minor
    // always follows major.
    HALVEX_FIELD(u8, minor, positional(defaults_to<3>).filled_by_client(FromClient::HiddenFallback));
    HALVEX_FIELD(opt<u8>, revision, positional().filled_by_client(FromClient::HiddenFallback));
};

struct Logout {
    HALVEX_COMMAND("Logout", "logout", session_failure);
};

struct Quit {
    HALVEX_COMMAND("Quit", "quit", session_failure);
};

struct ResourceCreateFrontEnd {
    // All four fields are optional pairs without fallback; each descriptor's name is the
    // stringized member, such as reg_incoming_ani, while the prefix carries the protocol's own
    // spelling of the key.
    HALVEX_COMMAND("ResourceCreateFrontEnd", "resource_create_frontend", session_failure);
    HALVEX_FIELD(opt<str>, reg_incoming_ani, pair(" RegIncomingANI="));
    HALVEX_FIELD(opt<str>, reg_incoming_dnis, pair(" RegIncomingDNIS="));
    HALVEX_FIELD(opt<str>, reg_incoming_rdn, pair(" RegIncomingRDN="));
    HALVEX_FIELD(opt<bool>, accepting, pair(" Accepting="));
};

struct ResourceCreatePlayer {
    HALVEX_COMMAND("ResourceCreatePlayer", "resource_create_player", session_failure);
};

struct ResourceCreateRecorder {
    HALVEX_COMMAND("ResourceCreateRecorder", "resource_create_recorder", session_failure);
};

struct ResourceCreateTransportChannel {
    HALVEX_COMMAND("ResourceCreateTransportChannel", "resource_create_transport_channel", session_failure);
    // Required and positional: the string follows one space with no key, and has no optional
    // wrapper to leave it out.
    HALVEX_FIELD(str, transport_type, positional());
};

struct ResourceCreateRtpChannel {
    HALVEX_COMMAND("ResourceCreateRtpChannel", "resource_create_rtp_channel", session_failure);
    HALVEX_FIELD(opt<bool>, in_band_dtmf_enabled, pair(" InBandDTMFEnabled="));
};

struct ResourceCreateSoundDevice {
    HALVEX_COMMAND("ResourceCreateSoundDevice", "resource_create_sound_device", session_failure);
    HALVEX_FIELD(str, direction, pair(" Direction="));  // required, yet written as a pair
    HALVEX_FIELD(opt<str>, device, pair(" Device="));
    HALVEX_FIELD(opt<u8>, buffers, pair(" Buffers="));
};

struct ResourceCreateFax {
    HALVEX_COMMAND("ResourceCreateFax", "resource_create_fax", session_failure);
};

struct ResourceCreateDocument {
    HALVEX_COMMAND("ResourceCreateDocument", "resource_create_document", session_failure);
};

struct ResourceDelete {
    HALVEX_COMMAND("ResourceDelete", "resource_delete", session_failure);
    // HALVEX_FIELD value-initializes every member with {}, so a default-constructed record has
    // resource_id 0 and every opt member empty.
    HALVEX_FIELD(u32, resource_id, positional());
};

struct ResourceGetStatus {
    HALVEX_COMMAND("ResourceGetStatus", "resource_get_status", session_failure);
    HALVEX_FIELD(u32, resource_id, positional());
};

// Call-control commands.

struct CallMake {
    // Each call-control command carries its own fatal text, here "call_make failed"; a non-empty
    // text makes is_fatal() true, unlike raise_unchanged.
    HALVEX_COMMAND("CallMake", "call_make", fatal("call_make failed"));
    HALVEX_FIELD(u32, resource_id, positional());
    HALVEX_FIELD(str, address, positional());
    // The int 30000 is cast to u32 inside bind, so the descriptor type is Field<opt<u32>, Access,
    // Fallback<u32>>, and callers put 30000 in place of a None timeout.
    HALVEX_FIELD(opt<u32>, timeout, pair(" TimeOut=", defaults_to<30000>));
    HALVEX_FIELD(opt<str>, caller_number, pair(" CallerNumber="));
    HALVEX_FIELD(opt<str>, caller_name, pair(" CallerName="));
    // Privacy and Screen default to 0 and 1; their u8 type keeps the converted fallback within 0
    // to 255.
    HALVEX_FIELD(opt<u8>, privacy, pair(" Privacy=", defaults_to<0>));
    HALVEX_FIELD(opt<u8>, screen, pair(" Screen=", defaults_to<1>));
};

struct CallAnswer {
    HALVEX_COMMAND("CallAnswer", "call_answer", fatal("call_answer failed"));
    HALVEX_FIELD(u32, resource_id, positional());
};

struct CallClear {
    HALVEX_COMMAND("CallClear", "call_clear", fatal("call_clear failed"));
    HALVEX_FIELD(u32, resource_id, positional());
    HALVEX_FIELD(opt<str>, reason, pair(" Reason="));
};

struct CallTransferConsultation {
    // The arguments wrap across two lines but still form one CommandInfo, with client_name left
    // empty so the client method keeps the snake-case name.
    HALVEX_COMMAND("CallTransferConsultation", "call_transfer_consultation",
                   fatal("call_transfer_consultation failed"));
    HALVEX_FIELD(u32, resource_id1, positional());
    HALVEX_FIELD(u32, resource_id2, positional());
};

struct CallTransferBlind {
    HALVEX_COMMAND("CallTransferBlind", "call_transfer_blind", fatal("call_transfer_blind failed"));
    HALVEX_FIELD(u32, resource_id, positional());
    HALVEX_FIELD(str, address, positional());
    HALVEX_FIELD(opt<u8>, use_h450, pair(" UseH450=", defaults_to<1>));
};

struct CallHold {
    HALVEX_COMMAND("CallHold", "call_hold", fatal("call_hold failed"));
    HALVEX_FIELD(u32, resource_id, positional());
};

struct CallRetrieve {
    HALVEX_COMMAND("CallRetrieve", "call_retrieve", fatal("call_retrieve failed"));
    HALVEX_FIELD(u32, resource_id, positional());
};

struct CallSendDTMF {
    HALVEX_COMMAND("CallSendDTMF", "call_send_dtmf", fatal("call_send_dtmf failed"));
    HALVEX_FIELD(u32, resource_id, positional());
    HALVEX_FIELD(str, dtmf_string, positional());
    // The three timing fields have their own fallbacks, 300, 200 and 2000, each stored as u32;
    // RtpChannelSendDTMF declares the same members without any.
    HALVEX_FIELD(opt<u32>, duration, pair(" Duration=", defaults_to<300>));
    HALVEX_FIELD(opt<u32>, delay, pair(" Delay=", defaults_to<200>));
    HALVEX_FIELD(opt<u32>, pause_duration, pair(" PauseDuration=", defaults_to<2000>));
};

struct CallStopActivity {
    HALVEX_COMMAND("CallStopActivity", "call_stop_activity", fatal("call_stop_activity failed"));
    HALVEX_FIELD(u32, resource_id, positional());
};

struct CallT38Relay {
    HALVEX_COMMAND("CallT38Relay", "call_t38_relay", fatal("call_t38_relay failed"));
    HALVEX_FIELD(u32, resource_id1, positional());
    HALVEX_FIELD(u32, resource_id2, positional());
};

struct CallsSetAlertingType {
    HALVEX_COMMAND("CallsSetAlertingType", "calls_set_alerting_type", fatal("calls_set_alerting_type failed"));
    HALVEX_FIELD(u32, resource_id, positional());
    HALVEX_FIELD(str, alerting_type, positional());
};

struct CallsSetAccepting {
    HALVEX_COMMAND("CallsSetAccepting", "calls_set_accepting", fatal("calls_set_accepting failed"));
    HALVEX_FIELD(u32, resource_id, positional());
    // A required bool written positionally; in ResourceCreateFrontEnd the same name is an optional
    // keyed pair instead.
    HALVEX_FIELD(bool, accepting, positional());
};

// Player, recorder, RTP-channel and sound-device commands.

struct PlayFile {
    // raise_unchanged has an empty fatal_text, so is_fatal() is false and transmission errors pass
    // through as they are; every command from here to the end of the catalogue uses it.
    HALVEX_COMMAND("PlayFile", "play_file", raise_unchanged);
    HALVEX_FIELD(u32, resource_id, positional());
    HALVEX_FIELD(str, file_name, positional());
    // value_of_t yields AudioFormatType as the field's value type, and with no fallback given,
    // bind takes the NoFallback branch.
    HALVEX_FIELD(opt<AudioFormatType>, audio_type, pair(" Type="));
    HALVEX_FIELD(opt<u16>, sample_rate, pair(" SampleRate="));
    HALVEX_FIELD(opt<Channels>, channels, pair(" Channels="));
    HALVEX_FIELD(opt<u32>, index, pair(" Index="));
    // A signed 64-bit member, unlike the unsigned ids and counts around it.
    HALVEX_FIELD(opt<i64>, skip_bytes, pair(" SkipBytes="));
};

struct PlayStream {
    HALVEX_COMMAND("PlayStream", "play_stream", raise_unchanged);
    HALVEX_FIELD(u32, player_id, positional());
    HALVEX_FIELD(u32, transport_channel_id, positional());
    HALVEX_FIELD(opt<AudioFormatType>, audio_type, pair(" Type="));
    HALVEX_FIELD(opt<u16>, sample_rate, pair(" SampleRate="));
    HALVEX_FIELD(opt<u32>, buffer_optimum_size, pair(" BufferOptimumSize="));
};

struct PlayTone {
    HALVEX_COMMAND("PlayTone", "play_tone", raise_unchanged);
    HALVEX_FIELD(u32, resource_id, positional());
    HALVEX_FIELD(opt<u16>, frequency, pair(" Frequency="));
    HALVEX_FIELD(opt<u16>, frequency2, pair(" Frequency2="));
    HALVEX_FIELD(opt<ToneType>, tone, pair(" Tone="));
    HALVEX_FIELD(opt<u8>, volume, pair(" Volume="));
    HALVEX_FIELD(opt<u16>, duration, pair(" Duration="));
};

struct PlayStop {
    HALVEX_COMMAND("PlayStop", "play_stop", raise_unchanged);
    HALVEX_FIELD(u32, resource_id, positional());
};

struct RecorderStartToFile {
    HALVEX_COMMAND("RecorderStartToFile", "recorder_start_to_file", raise_unchanged);
    HALVEX_FIELD(u32, resource_id, positional());
    HALVEX_FIELD(str, file_name, positional());
    HALVEX_FIELD(opt<AudioFormatType>, audio_type, pair(" Type="));
    HALVEX_FIELD(opt<u16>, sample_rate, pair(" SampleRate="));
    HALVEX_FIELD(opt<Channels>, channels, pair(" Channels="));
    HALVEX_FIELD(opt<i64>, file_offset, pair(" FileOffset="));
    HALVEX_FIELD(opt<u32>, max_duration, pair(" MaxDuration="));
    HALVEX_FIELD(opt<u32>, max_silence, pair(" MaxSilence="));
    HALVEX_FIELD(opt<bool>, voice_trigger, pair(" VoiceTrigger="));
    HALVEX_FIELD(opt<bool>, pause_if_empty, pair(" PauseIfEmpty="));
};

struct RecorderStartToStream {
    HALVEX_COMMAND("RecorderStartToStream", "recorder_start_to_stream", raise_unchanged);
    HALVEX_FIELD(u32, recorder_id, positional());
    HALVEX_FIELD(u32, transport_channel_id, positional());
    HALVEX_FIELD(opt<AudioFormatType>, audio_type, pair(" Type="));
    HALVEX_FIELD(opt<u16>, sample_rate, pair(" SampleRate="));
    HALVEX_FIELD(opt<u32>, max_duration, pair(" MaxDuration="));
    HALVEX_FIELD(opt<u32>, max_silence, pair(" MaxSilence="));
    HALVEX_FIELD(opt<bool>, voice_trigger, pair(" VoiceTrigger="));
    HALVEX_FIELD(opt<bool>, pause_if_empty, pair(" PauseIfEmpty="));
};

struct RecorderStop {
    HALVEX_COMMAND("RecorderStop", "recorder_stop", raise_unchanged);
    HALVEX_FIELD(u32, resource_id, positional());
};

// One required id and eight optional pairs; because writing follows field order, the keyed pairs
// always appear in this sequence after the id.
struct RtpChannelStartReceiving {
    HALVEX_COMMAND("RtpChannelStartReceiving", "rtp_channel_start_receiving", raise_unchanged);
    HALVEX_FIELD(u32, resource_id, positional());
    HALVEX_FIELD(opt<str>, sender_control_address, pair(" SenderControlAddress="));
    HALVEX_FIELD(opt<str>, receiver_data_address, pair(" ReceiverDataAddress="));
    HALVEX_FIELD(opt<str>, receiver_control_address, pair(" ReceiverControlAddress="));
    HALVEX_FIELD(opt<PayloadType>, payload_type, pair(" PayloadType="));
    HALVEX_FIELD(opt<u8>, rfc2833_payload_type, pair(" RFC2833PayloadType="));
    HALVEX_FIELD(opt<u8>, rtp_session_id, pair(" RtpSessionId="));
    HALVEX_FIELD(opt<u16>, jitter_buffer_length_min, pair(" JitterBufferLengthMin="));
    HALVEX_FIELD(opt<u16>, jitter_buffer_length_max, pair(" JitterBufferLengthMax="));
};

// Unlike the receiving form, the receiver data address here is required and positional, and there
// are no jitter buffer bounds.
struct RtpChannelStartSending {
    HALVEX_COMMAND("RtpChannelStartSending", "rtp_channel_start_sending", raise_unchanged);
    HALVEX_FIELD(u32, resource_id, positional());
    HALVEX_FIELD(str, receiver_data_address, positional());
    HALVEX_FIELD(opt<str>, receiver_control_address, pair(" ReceiverControlAddress="));
    HALVEX_FIELD(opt<str>, sender_data_address, pair(" SenderDataAddress="));
    HALVEX_FIELD(opt<str>, sender_control_address, pair(" SenderControlAddress="));
    HALVEX_FIELD(opt<PayloadType>, payload_type, pair(" PayloadType="));
    HALVEX_FIELD(opt<u8>, rfc2833_payload_type, pair(" RFC2833PayloadType="));
    HALVEX_FIELD(opt<u8>, rtp_session_id, pair(" RtpSessionId="));
};

struct RtpChannelStop {
    HALVEX_COMMAND("RtpChannelStop", "rtp_channel_stop", raise_unchanged);
    HALVEX_FIELD(u32, resource_id, positional());
};

// The same fields as CallSendDTMF, but no caller fills absent values.
struct RtpChannelSendDTMF {
    HALVEX_COMMAND("RtpChannelSendDTMF", "rtp_channel_send_dtmf", raise_unchanged);
    HALVEX_FIELD(u32, resource_id, positional());
    HALVEX_FIELD(str, dtmf_string, positional());
    // Without defaults_to, bind takes the NoFallback branch and the descriptor type is
    // Field<opt<u32>, Access>, a different type from CallSendDTMF's Fallback<u32> field.
    HALVEX_FIELD(opt<u32>, duration, pair(" Duration="));
    HALVEX_FIELD(opt<u32>, delay, pair(" Delay="));
    HALVEX_FIELD(opt<u32>, pause_duration, pair(" PauseDuration="));
};

struct SoundDeviceStart {
    HALVEX_COMMAND("SoundDeviceStart", "sound_device_start", raise_unchanged);
    HALVEX_FIELD(u32, resource_id, positional());
};

struct SoundDeviceStop {
    HALVEX_COMMAND("SoundDeviceStop", "sound_device_stop", raise_unchanged);
    HALVEX_FIELD(u32, resource_id, positional());
};

// Fax, document, audio-routing, level-notification, detection and statistics commands.

struct FaxReceive {
    HALVEX_COMMAND("FaxReceive", "fax_receive", raise_unchanged);
    HALVEX_FIELD(u32, fax_resource_id, positional());
    HALVEX_FIELD(u32, frontend_resource_id, positional());
    HALVEX_FIELD(u32, document_resource_id, positional());
    // ConstantWithDescription is the value type for fax mode, fax speed and the document
    // transformation, paper size, resolution and type fields.
    HALVEX_FIELD(opt<ConstantWithDescription>, fax_mode, pair(" FaxMode="));
    HALVEX_FIELD(opt<Ecm>, use_ecm, pair(" UseECM="));
    HALVEX_FIELD(opt<str>, csi, pair(" CSI="));
};

struct FaxSend {
    HALVEX_COMMAND("FaxSend", "fax_send", raise_unchanged);
    HALVEX_FIELD(u32, fax_resource_id, positional());
    HALVEX_FIELD(u32, frontend_resource_id, positional());
    HALVEX_FIELD(u32, document_resource_id, positional());
    HALVEX_FIELD(opt<ConstantWithDescription>, speed, pair(" Speed="));
    HALVEX_FIELD(opt<Ecm>, use_ecm, pair(" UseECM="));
    HALVEX_FIELD(opt<str>, header, pair(" Header="));
    HALVEX_FIELD(opt<str>, tsi, pair(" TSI="));
};

struct FaxAbort {
    HALVEX_COMMAND("FaxAbort", "fax_abort", raise_unchanged);
    HALVEX_FIELD(u32, resource_id, positional());
};

struct DocumentAddFile {
    HALVEX_COMMAND("DocumentAddFile", "document_add_file", raise_unchanged);
    HALVEX_FIELD(u32, resource_id, positional());
    HALVEX_FIELD(str, file_path, positional());
    HALVEX_FIELD(opt<ConstantWithDescription>, transformation, pair(" Transformation="));
};

struct DocumentPrepare {
    HALVEX_COMMAND("DocumentPrepare", "document_prepare", raise_unchanged);
    HALVEX_FIELD(u32, resource_id, positional());
    HALVEX_FIELD(opt<ConstantWithDescription>, paper_size, pair(" PaperSize="));
    HALVEX_FIELD(opt<ConstantWithDescription>, resolution, pair(" Resolution="));
};

struct DocumentSave {
    HALVEX_COMMAND("DocumentSave", "document_save", raise_unchanged);
    HALVEX_FIELD(u32, resource_id, positional());
    HALVEX_FIELD(str, file_path, positional());
    HALVEX_FIELD(opt<bool>, multipage, pair(" Multipage="));
    HALVEX_FIELD(opt<ConstantWithDescription>, document_type, pair(" DocumentType="));
};

struct DocumentClear {
    HALVEX_COMMAND("DocumentClear", "document_clear", raise_unchanged);
    HALVEX_FIELD(u32, resource_id, positional());
};

// Two required ids and eight optional pairs, ten fields in all, so this record takes eleven
// counter values.
struct AudioSend {
    HALVEX_COMMAND("AudioSend", "audio_send", raise_unchanged);
    HALVEX_FIELD(u32, source_resource_id, positional());
    HALVEX_FIELD(u32, sink_resource_id, positional());
    HALVEX_FIELD(opt<u8>, source_channel, pair(" SourceChannel="));
    HALVEX_FIELD(opt<u8>, sink_channel, pair(" SinkChannel="));
    // Volume is signed here (i16) but unsigned u8 in PlayTone, so the two commands accept
    // different ranges.
    HALVEX_FIELD(opt<i16>, volume, pair(" Volume="));
    HALVEX_FIELD(opt<bool>, auto_gain, pair(" AutoGain="));
    HALVEX_FIELD(opt<u16>, auto_gain_resolution, pair(" AutoGainResolution="));
    HALVEX_FIELD(opt<u16>, auto_gain_rise_time, pair(" AutoGainRiseTime="));
    HALVEX_FIELD(opt<u16>, auto_gain_fall_time, pair(" AutoGainFallTime="));
    HALVEX_FIELD(opt<u16>, auto_gain_kill_time, pair(" AutoGainKillTime="));
};

struct AudioCancel {
    HALVEX_COMMAND("AudioCancel", "audio_cancel", raise_unchanged);
    HALVEX_FIELD(u32, source_resource_id, positional());
    HALVEX_FIELD(u32, sink_resource_id, positional());
};

struct AudioLevelNotificationSend {
    HALVEX_COMMAND("AudioLevelNotificationSend", "audio_level_notification_send", raise_unchanged);
    HALVEX_FIELD(u32, resource_id, positional());
    HALVEX_FIELD(opt<u16>, resolution, pair(" Resolution="));
    HALVEX_FIELD(opt<u16>, voice_dead_band, pair(" VoiceDeadBand="));
    HALVEX_FIELD(opt<u16>, silence_dead_band, pair(" SilenceDeadBand="));
    HALVEX_FIELD(opt<u16>, adaptive_period, pair(" AdaptivePeriod="));
    HALVEX_FIELD(opt<u16>, voice_timer, pair(" VoiceTimer="));
    HALVEX_FIELD(opt<u16>, silence_timer, pair(" SilenceTimer="));
};

struct AudioLevelNotificationCancel {
    HALVEX_COMMAND("AudioLevelNotificationCancel", "audio_level_notification_cancel", raise_unchanged);
    HALVEX_FIELD(u32, resource_id, positional());
};

struct InBandSignalingDetectionEnable {
    HALVEX_COMMAND("InBandSignalingDetectionEnable", "in_band_signaling_detection_enable", raise_unchanged);
    HALVEX_FIELD(u32, resource_id, positional());
};

struct InBandSignalingDetectionDisable {
    HALVEX_COMMAND("InBandSignalingDetectionDisable", "in_band_signaling_detection_disable", raise_unchanged);
    HALVEX_FIELD(u32, resource_id, positional());
};

// The last record declared: its single field draws the final counter value before the one read in
// the static_assert below.
struct GetRtpStatistics {
    HALVEX_COMMAND("GetRtpStatistics", "get_rtp_statistics", raise_unchanged);
    HALVEX_FIELD(u32, resource_id, positional());
};

// The catalogue: every command above, in declaration order, which is also the
// order of the variant, of the constructors and of the Python classes.
using Catalogue =
    RecordList<ProtocolVersion, GetVersion, Login, Logout, Quit, ResourceCreateFrontEnd, ResourceCreatePlayer,
               ResourceCreateRecorder, ResourceCreateTransportChannel, ResourceCreateRtpChannel,
               ResourceCreateSoundDevice, ResourceCreateFax, ResourceCreateDocument, ResourceDelete, ResourceGetStatus,
               CallMake, CallAnswer, CallClear, CallTransferConsultation, CallTransferBlind, CallHold, CallRetrieve,
               CallSendDTMF, CallStopActivity, CallT38Relay, CallsSetAlertingType, CallsSetAccepting, PlayFile,
               PlayStream, PlayTone, PlayStop, RecorderStartToFile, RecorderStartToStream, RecorderStop,
               RtpChannelStartReceiving, RtpChannelStartSending, RtpChannelStop, RtpChannelSendDTMF, SoundDeviceStart,
               SoundDeviceStop, FaxReceive, FaxSend, FaxAbort, DocumentAddFile, DocumentPrepare, DocumentSave,
               DocumentClear, AudioSend, AudioCancel, AudioLevelNotificationSend, AudioLevelNotificationCancel,
               InBandSignalingDetectionEnable, InBandSignalingDetectionDisable, GetRtpStatistics>;

// __COUNTER__ is read after every record, so `after` is one past the last field's value. Tracing
// the start with before = c: ProtocolVersion's tick must be c+1 and takes one value, GetVersion's
// c+2 takes one, Login's c+3 takes six, so Logout must sit at c+9. A record left out, listed out
// of order, or any other __COUNTER__ use between the two reads makes a tick differ from the
// expected value and stops compilation.
static_assert(lists_every_declaration(Catalogue{}, counter_before_records, __COUNTER__),
              "the catalogue lists every command declared above, in declaration order");

// The client's methods follow the catalogue, except that it lists
// get_version before get_protocol_version.
using ClientMethodOrder = decltype(moved_to_front<GetVersion>(Catalogue{}));

}  // namespace halvex::commands
