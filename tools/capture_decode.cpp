// SPDX-License-Identifier: BSD-3-Clause
#include "tools/capture_decode.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "mervox.h"
#include "tools/cli.h"
#include "tools/output_file.h"
#include "tools/pcap_input.h"

namespace mervox_tool {

namespace {

// Turns the RTP streams of one capture into separate sample files, or prints a list of them.
// DecodeCapture reads the capture, keeps the streams that match the SSRC asked for and runs
// DecodeOne on each; DecodeOne walks a stream frame by frame, feeds the decoder, writes the
// samples and fills the StreamStats entry that PrintStreams later reports. Streams, stats and
// outputs are matched by index. Outputs are committed only after every stream has decoded and the
// summary, if wanted, has been written, so those steps must keep their order.
constexpr int kFrame = MERVOX_FRAME_SAMPLES;
constexpr long kMaxFrameWarnings = 10;  // per stream; then only the count

std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08x", v);
  return b;
}

// Counts for one stream, filled by DecodeOne. Each frame walked adds one to exactly one of
// frames[], pause, lost, bad or cut; the sum lost + bad + cut is what PrintStreams shows as
// concealed.
struct StreamStats {
  long frames[4] = {0, 0, 0, 0};  // 6.3, 5.3, SID, untransmitted (sent ones)
  long pause = 0;                 // untransmitted frames of a pause, not sent
  long lost = 0, bad = 0, cut = 0;
  uint64_t samples = 0;
  std::string output;
};

// n is what mervox_decode returned for the frame: its size in bytes tells the frame type. The
// slots must stay in the order of StreamStats::frames, because PrintStreams prints them by fixed
// index. A value that equals none of the three sizes lands in slot 3.
void Tally(StreamStats *st, int n) {
  st->frames[n == MERVOX_BYTES_6K3 ? 0 : n == MERVOX_BYTES_5K3 ? 1 : n == MERVOX_BYTES_SID ? 2 : 3]++;
}

// Decodes one stream to path through out, left to commit. Returns false
// with err set on failure.
//   usage  out  set when the failure is a usage error (the output is the input)
bool DecodeOne(const CaptureJob &job, const CaptureInput &in, const RtpStream &s, const std::string &path,
               OutputFile &out, StreamStats *st, bool *usage, std::string *err) {
  if (!out.Prepare(path, err)) return false;
  // The comparison stands between Prepare and Open, so an output that is the input is refused
  // before it is opened. Setting usage makes DecodeCapture end with the usage status 2 instead of
  // 1.
  if (IsTheInput(in.fileStat(), out.key())) {
    *err = "OUTPUT '" + out.label() + "' is the input '" + in.name() + "'";
    *usage = true;
    return false;
  }
  if (!out.warning().empty()) Warn(job.quiet, out.warning());
  if (!out.Open(err)) return false;
  st->output = out.label();
  int e = MERVOX_OK;
  mervox_decoder *dec = mervox_decoder_create(&e);
  if (!dec || mervox_decoder_set_postfilter(dec, job.postfilter ? 1 : 0) != MERVOX_OK) {
    mervox_decoder_destroy(dec);
    *err = std::string("cannot start the decoder: ") + mervox_strerror(e);
    return false;
  }
  PcmOutput pcmOut;
  // From here on a failure only clears ok: the loop stops, and control still reaches the release
  // of the decoder below.
  bool ok = pcmOut.Begin(&out, job.format, job.rate, err);
  FrameWalk walk(s);
  long warned = 0;
  // With delay compensation the first frame loses its leading MERVOX_DELAY_SAMPLES samples and
  // skip then drops to 0, so later frames are written whole. The delay must not exceed kFrame, or
  // the length kFrame - skip would go negative and turn huge in the cast to size_t.
  int skip = job.delayCompensate ? MERVOX_DELAY_SAMPLES : 0;
  for (long k = 0; ok; k++) {
    const uint8_t *frame = nullptr;
    int n = 0;
    const FrameWalk::Kind kind = walk.Next(&frame, &n);
    if (kind == FrameWalk::Kind::kEnd) break;
    int16_t pcm[kFrame];
    // The decoder runs for every kind of frame, lost and pause included, so its state advances and
    // one frame of samples comes out per step. This keeps the output in time with the stream.
    const int rc = mervox_decode(dec, frame, n, pcm);
    std::string problem;
    // The kind found by the walk is tested before rc, so a lost, pause or cut frame is counted as
    // such whatever the decoder returned. Only cut and undecodable frames set problem; lost frames
    // are counted without a warning of their own.
    if (kind == FrameWalk::Kind::kLost) {
      st->lost++;
    } else if (kind == FrameWalk::Kind::kPause) {
      st->pause++;
    } else if (kind == FrameWalk::Kind::kCut) {
      st->cut++;
      problem = "the payload ends inside it";
    } else if (rc == MERVOX_BAD_FRAME) {
      st->bad++;
      problem = "it cannot be decoded (a field out of range)";
    } else {
      Tally(st, rc);
    }
    // warned goes up for each problem frame, even past the limit, since the closing message needs
    // the total. With 13 such frames, 10 are reported one by one and the last warning says 3 more.
    // The mask reduces seq to the 16 bits an RTP header carries.
    if (!problem.empty() && warned++ < kMaxFrameWarnings)
      Warn(job.quiet, "'" + in.name() + "': stream " + Hex(s.ssrc) + ", frame " + std::to_string(k) + " (packet seq " +
                          std::to_string(s.packets[walk.packet()].seq & 0xFFFF) + "): " + problem + "; concealed");
    st->samples += static_cast<uint64_t>(kFrame - skip);
    ok = pcmOut.Write(pcm + skip, static_cast<size_t>(kFrame - skip), err);
    skip = 0;
  }
  mervox_decoder_destroy(dec);
  if (warned > kMaxFrameWarnings)
    Warn(job.quiet, "'" + in.name() + "': stream " + Hex(s.ssrc) + ": " + std::to_string(warned - kMaxFrameWarnings) +
                        " more frames concealed (--stats counts them)");
  // End is skipped after a failed write, which leaves the first message in err. The output is
  // finished here but not committed.
  return ok && pcmOut.End(err);
}

// The streams (and, after decoding, what became of them) as text or JSON.
bool PrintStreams(FILE *f, const CaptureJob &job, const CaptureInput &in, const std::vector<const RtpStream *> &streams,
                  const std::vector<StreamStats> *stats) {
  // Either --stats or --list-streams can ask for JSON; listJson counts only while listing.
  if (job.json || (job.capture.list && job.capture.listJson)) {
    std::fprintf(f, "{\"input\": %s, \"format\": \"capture\", \"packets\": %ld, \"streams\": [", JsonString(in.name()).c_str(),
                 in.packets());
    for (size_t i = 0; i < streams.size(); i++) {
      const RtpStream &s = *streams[i];
      std::fprintf(f,
                   "%s{\"ssrc\": %u, \"ssrc_hex\": \"%s\", \"source\": %s, \"destination\": %s, \"payload_type\": %d, "
                   "\"packets\": %zu, \"lost\": %ld, \"duplicates\": %ld, \"frames\": %ld, \"duration_s\": %.3f",
                   i ? ", " : "", s.ssrc, Hex(s.ssrc).c_str(), JsonString(s.source).c_str(),
                   JsonString(s.destination).c_str(), s.payloadType, s.packets.size(), s.lost, s.duplicates, s.frames,
                   s.duration());
      // stats is null when streams are only listed, since nothing has been decoded then. Otherwise
      // it must have an entry for each stream, in the same order.
      if (stats) {
        const StreamStats &t = (*stats)[i];
        std::fprintf(f,
                     ", \"output\": %s, \"frames_by_type\": {\"speech_6300\": %ld, \"speech_5300\": %ld, \"sid\": %ld, "
                     "\"untransmitted\": %ld}, \"pause_frames\": %ld, \"concealed\": %ld, \"lost_frames\": %ld, "
                     "\"bad\": %ld, \"cut_short\": %ld, \"sample_rate\": %d, \"postfilter\": %s",
                     JsonString(t.output).c_str(), t.frames[0], t.frames[1], t.frames[2], t.frames[3], t.pause,
                     t.lost + t.bad + t.cut, t.lost, t.bad, t.cut, job.rate, job.postfilter ? "true" : "false");
      }
      std::fprintf(f, "}");
    }
    std::fprintf(f, "]}\n");
  } else {
    std::fprintf(f, "input     %s: capture, %ld packets, %zu G.723.1 stream%s\n", in.name().c_str(), in.packets(),
                 streams.size(), streams.size() == 1 ? "" : "s");
    for (size_t i = 0; i < streams.size(); i++) {
      const RtpStream &s = *streams[i];
      std::fprintf(f, "stream    %s %s -> %s, payload type %d: %zu packets, %ld lost, %ld duplicates, %.3f s\n",
                   Hex(s.ssrc).c_str(), s.source.c_str(), s.destination.c_str(), s.payloadType, s.packets.size(), s.lost,
                   s.duplicates, s.duration());
      if (stats) {
        const StreamStats &t = (*stats)[i];
        std::fprintf(f,
                     "  output  %s: %ld speech 6.3 kbit/s, %ld speech 5.3 kbit/s, %ld SID, %ld untransmitted, %ld in "
                     "pauses; concealed %ld (%ld lost, %ld bad, %ld cut short)\n",
                     t.output.c_str(), t.frames[0], t.frames[1], t.frames[2], t.frames[3], t.pause, t.lost + t.bad + t.cut,
                     t.lost, t.bad, t.cut);
      }
    }
  }
  // The results of the single fprintf calls are not looked at: a failed write sets the error flag
  // of f, which ferror reports here, and fflush brings out errors still waiting in the buffer.
  return std::fflush(f) == 0 && !std::ferror(f);
}

}  // namespace

const char kCaptureHelp[] =
    "Captures (INPUT a pcap or pcapng file of RTP, found by its first bytes):\n"
    "      --list-streams[=FORMAT]  list the G.723.1 streams (SSRC, addresses,\n"
    "                           packets, lost, duration) as text or json, and\n"
    "                           exit; OUTPUT is not given\n"
    "      --payload-type N     also take RTP payload type N (96-127) as\n"
    "                           G.723.1; 4, and types that SDP in the capture\n"
    "                           maps to G723/8000, are taken anyway\n"
    "      --ssrc SSRC          decode the stream with this SSRC only\n"
    "                           (decimal or 0x hex)\n"
    "      --capture            read INPUT as a capture (standard input too)\n"
    "Each stream is decoded in sequence order: missing packets are concealed,\n"
    "pauses (timestamp jumps with no packet missing) give comfort noise. One\n"
    "stream goes to OUTPUT; several go to OUTPUT's name with -SSRC in 8 hex\n"
    "digits before its extension.\n";

void AddCaptureOptions(std::vector<OptionSpec> *specs) {
  specs->push_back({"list-streams", 0, ArgKind::kOptional, kCaptureList});
  specs->push_back({"payload-type", 0, ArgKind::kRequired, kCapturePayloadType});
  specs->push_back({"ssrc", 0, ArgKind::kRequired, kCaptureSsrc});
  specs->push_back({"capture", 0, ArgKind::kNone, kCaptureForce});
}

int TakeCaptureOption(const ParsedOption &o, CaptureSettings *s) {
  switch (o.id) {
    case kCaptureList:
      s->list = true;
      if (o.hasValue && o.value != "text" && o.value != "json")
        return UsageError("--list-streams takes text or json, not '" + o.value + "'");
      s->listJson = o.hasValue && o.value == "json";
      return -1;
    case kCapturePayloadType: {
      int pt = 0;
      if (!ParseInt(o.value, 96, 127, &pt)) return UsageError("--payload-type takes 96 to 127, not '" + o.value + "'");
      s->payloadTypes.push_back(pt);
      return -1;
    }
    case kCaptureSsrc: {
      char *end = nullptr;
      errno = 0;
      // Base 0 makes strtoull take decimal and 0x hex alike. It also accepts a minus sign and
      // wraps the value, hence the test for a leading '-'. errno is cleared first because strtoull
      // sets it on overflow but does not reset it on success.
      const unsigned long long v = std::strtoull(o.value.c_str(), &end, 0);
      if (o.value.empty() || o.value[0] == '-' || *end != '\0' || errno != 0 || v > 0xFFFFFFFFull)
        return UsageError("--ssrc takes a 32-bit number, not '" + o.value + "'");
      s->hasSsrc = true;
      s->ssrc = static_cast<uint32_t>(v);
      return -1;
    }
    case kCaptureForce:
      s->isCapture = true;
      return -1;
  }
  return -1;
}

// index is the number of earlier streams with the same SSRC. 0 adds only the SSRC; 1 gives
// "call-1a2b3c4d-2.wav", so the second stream does not take the first one's name.
std::string StreamOutputName(const std::string &out, uint32_t ssrc, int index) {
  const size_t slash = out.rfind('/');
  const size_t dot = out.rfind('.');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  // A dot counts as the start of an extension only after the first character of the base name.
  // "dir.d/call" and ".wav" therefore have none, and the tag goes at their end.
  const size_t cut = dot != std::string::npos && dot > base ? dot : out.size();
  char tag[32];
  std::snprintf(tag, sizeof tag, index > 0 ? "-%08x-%d" : "-%08x", ssrc, index + 1);
  return out.substr(0, cut) + tag + out.substr(cut);
}

int DecodeCapture(const CaptureJob &job) {
  CaptureInput in;
  std::string err;
  if (!in.Read(job.in, job.capture.payloadTypes, &err)) return Failure(err);
  for (const std::string &note : in.notes()) Warn(job.quiet, "'" + in.name() + "': " + note);
  // These point at the elements that in.streams() hands out, so in must live, unchanged, until the
  // last stream is decoded and reported.
  std::vector<const RtpStream *> streams;
  for (const RtpStream &s : in.streams())
    if (!job.capture.hasSsrc || s.ssrc == job.capture.ssrc) streams.push_back(&s);
  // Listing comes before the test for no streams: an empty list is a valid answer with status 0,
  // while decoding nothing is a failure.
  if (job.capture.list) {
    if (!PrintStreams(stdout, job, in, streams, nullptr))
      return Failure(std::string("cannot write the list: ") + std::strerror(errno));
    return 0;
  }
  if (streams.empty())
    return Failure("'" + in.name() + "': holds no G.723.1 RTP stream" +
                   (job.capture.hasSsrc ? " with SSRC " + Hex(job.capture.ssrc) : std::string()) + " (" +
                   std::to_string(in.packets()) + " packets read; --payload-type names a dynamic type)");
  // Several streams cannot share standard output, and this is refused before any output is
  // prepared.
  if (streams.size() > 1 && job.out == "-")
    return UsageError("'" + in.name() + "' holds " + std::to_string(streams.size()) +
                      " streams: give OUTPUT a file name (each stream's name adds its SSRC) or choose one with --ssrc");
  std::vector<StreamStats> stats(streams.size());
  std::vector<std::unique_ptr<OutputFile>> outs;
  for (size_t i = 0; i < streams.size(); i++) {
    // Two streams of one SSRC (between other addresses) get a number too.
    int same = 0;
    // Adds 1 for each earlier stream with this SSRC. For SSRCs A, B, A the results are 0, 0 and 1,
    // so only the third name gets a number, "-2".
    for (size_t k = 0; k < i; k++) same += streams[k]->ssrc == streams[i]->ssrc;
    const std::string path = streams.size() == 1 ? job.out : StreamOutputName(job.out, streams[i]->ssrc, same);
    bool usage = false;
    // The outputs stay open to Commit in this list until all streams are done; if the third stream
    // fails, the function returns before the first two are committed.
    outs.push_back(std::make_unique<OutputFile>());
    if (!DecodeOne(job, in, *streams[i], path, *outs.back(), &stats[i], &usage, &err))
      return usage ? UsageError(err) : Failure(err);
  }
  // The summary before the files are put in place: a run that cannot
  // report leaves none.
  if (job.stats && !PrintStreams(job.out == "-" ? stderr : stdout, job, in, streams, &stats))
    return Failure(std::string("cannot write the summary: ") + std::strerror(errno));
  for (const std::unique_ptr<OutputFile> &out : outs)
    if (!out->Commit(&err)) return Failure(err);
  return 0;
}

}  // namespace mervox_tool
