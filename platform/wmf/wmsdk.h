// The stand-in for the Windows Media Format runtime subset the kernel uses to
// re-serve its received stream: a synchronous reader over an IStream of ASF
// data handing out compressed samples, a writer that takes compressed samples
// unchanged and muxes them into ASF, and a network sink that serves the
// writer's ASF stream over HTTP on a loopback port. Built over libavformat.
//
// What this runtime does and does not do:
// - Samples are always the compressed ones; nothing is decoded or encoded.
//   Profiles come from a reader of this runtime and go to a writer of it.
// - Sample times are presentation times in 100 ns units (the file's preroll
//   taken off), as the system runtime reports them.
// - The network sink listens on 127.0.0.1 only. Each client gets the ASF
//   header first and then the data packets from the next one on, so a client
//   that connects late still starts with a playable stream.
// - A process-wide cap of kMaxMediaAllocation bytes holds for any single
//   allocation of the media library, so no header or payload size read from
//   the input can make it allocate without bound.
#pragma once

#include "platform/com/objidl.h"

#if defined(__GNUC__)
#define ZEP_WMF_API __attribute__((visibility("default")))
#else
#define ZEP_WMF_API
#endif

namespace wmf {
// Largest single allocation the media library may make (bytes).
constexpr size_t kMaxMediaAllocation = 64u << 20;
// Largest sample or data unit the runtime hands on (bytes).
constexpr DWORD kMaxSampleSize = 32u << 20;
}  // namespace wmf

// Result codes.
constexpr HRESULT NS_E_INVALID_REQUEST = static_cast<HRESULT>(0xC00D002Bu);
constexpr HRESULT NS_E_INVALID_DATA = static_cast<HRESULT>(0xC00D002Fu);
constexpr HRESULT NS_E_NO_MORE_SAMPLES = static_cast<HRESULT>(0xC00D0BCFu);
constexpr HRESULT ASF_E_BUFFERTOOSMALL = static_cast<HRESULT>(0xC00D07D1u);
// The port asked for is taken (the Winsock code WSAEADDRINUSE as a result).
constexpr HRESULT HRESULT_WSAEADDRINUSE = static_cast<HRESULT>(0x80072740u);

// Sample flags.
constexpr DWORD WM_SF_CLEANPOINT = 0x1;
constexpr DWORD WM_SF_DISCONTINUITY = 0x2;
constexpr DWORD WM_SF_DATALOSS = 0x4;

enum WMT_NET_PROTOCOL : DWORD { WMT_PROTOCOL_HTTP = 0 };

// Interface identities.
inline constexpr IID IID_INSSBuffer = {0xE1CD3524, 0x03D7, 0x11D2, {0x9E, 0xED, 0x00, 0x60, 0x97, 0xD2, 0xD7, 0xCF}};
inline constexpr IID IID_IWMMediaProps = {0x96406BCE, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
inline constexpr IID IID_IWMInputMediaProps = {0x96406BD5, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
inline constexpr IID IID_IWMStreamConfig = {0x96406BDC, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
inline constexpr IID IID_IWMProfile = {0x96406BDB, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
inline constexpr IID IID_IWMWriter = {0x96406BD4, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
inline constexpr IID IID_IWMWriterAdvanced = {0x96406BE3, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
inline constexpr IID IID_IWMWriterSink = {0x96406BE4, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
inline constexpr IID IID_IWMWriterNetworkSink = {0x96406BE7, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
inline constexpr IID IID_IWMClientConnections = {0x73C66010, 0xA299, 0x41DF, {0xB1, 0xF0, 0xCC, 0xF0, 0x3B, 0x09, 0xC1, 0xC6}};
inline constexpr IID IID_IWMSyncReader = {0x9397F121, 0x7705, 0x4DC9, {0xB0, 0x49, 0x98, 0xB6, 0x98, 0x18, 0x84, 0x14}};

// Media types and format blocks.
inline constexpr GUID WMMEDIATYPE_Video = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID WMMEDIATYPE_Audio = {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID WMFORMAT_VideoInfo = {0x05589F80, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
inline constexpr GUID WMFORMAT_WaveFormatEx = {0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
// The subtype of a video FOURCC or an audio format tag.
constexpr GUID WMMediaSubtype(uint32_t fourccOrTag) {
  return GUID{fourccOrTag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

struct WM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  ULONG lSampleSize;
  GUID formattype;
  IUnknown* pUnk;
  ULONG cbFormat;
  BYTE* pbFormat;  // points into the same block, after the record
};

#pragma pack(push, 1)
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;  // bytes of codec data that follow
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is 18 bytes");

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER is 40 bytes");

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};

// Followed by the codec data (bmiHeader.biSize - 40 bytes).
struct WMVIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  LONGLONG AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(WMVIDEOINFOHEADER) == 88, "WMVIDEOINFOHEADER is 88 bytes");

// A sample or data-unit buffer.
struct INSSBuffer : IUnknown {
  virtual HRESULT GetLength(DWORD* length) = 0;
  // E_INVALIDARG beyond the maximum length.
  virtual HRESULT SetLength(DWORD length) = 0;
  virtual HRESULT GetMaxLength(DWORD* length) = 0;
  virtual HRESULT GetBuffer(BYTE** buffer) = 0;
  virtual HRESULT GetBufferAndLength(BYTE** buffer, DWORD* length) = 0;

 protected:
  ~INSSBuffer() = default;
};

struct IWMMediaProps : IUnknown {
  virtual HRESULT GetType(GUID* type) = 0;
  // With a null `type`, *size receives the size the record and its format
  // block need; otherwise *size must be at least that (ASF_E_BUFFERTOOSMALL).
  virtual HRESULT GetMediaType(WM_MEDIA_TYPE* type, DWORD* size) = 0;
  virtual HRESULT SetMediaType(WM_MEDIA_TYPE* type) = 0;

 protected:
  ~IWMMediaProps() = default;
};

struct IWMInputMediaProps : IWMMediaProps {
  virtual HRESULT GetConnectionName(WCHAR* name, WORD* length) = 0;
  virtual HRESULT GetGroupName(WCHAR* name, WORD* length) = 0;

 protected:
  ~IWMInputMediaProps() = default;
};

// One stream of a profile; also answers IWMMediaProps.
struct IWMStreamConfig : IUnknown {
  virtual HRESULT GetStreamType(GUID* type) = 0;
  virtual HRESULT GetStreamNumber(WORD* number) = 0;
  virtual HRESULT GetBitrate(DWORD* bitsPerSecond) = 0;

 protected:
  ~IWMStreamConfig() = default;
};

struct IWMProfile : IUnknown {
  virtual HRESULT GetStreamCount(DWORD* count) = 0;
  virtual HRESULT GetStream(DWORD index, IWMStreamConfig** config) = 0;
  virtual HRESULT GetStreamByNumber(WORD number, IWMStreamConfig** config) = 0;

 protected:
  ~IWMProfile() = default;
};

// Reads samples in the order they stand in the stream. Its profile is had by
// QueryInterface for IWMProfile once a stream is open. One thread uses it at
// a time; a call may wait inside the stream's Read for data to arrive.
struct IWMSyncReader : IUnknown {
  // Reads the ASF header from the stream (holding it until Close). Fails
  // with NS_E_INVALID_DATA when the stream holds no ASF header with at least
  // one audio or video stream; NS_E_INVALID_REQUEST when a stream is open.
  virtual HRESULT OpenStream(IStream* stream) = 0;
  virtual HRESULT Close() = 0;
  // Compressed samples are the only kind this runtime reads: TRUE is taken,
  // FALSE gives E_NOTIMPL. An unknown stream number: E_INVALIDARG.
  virtual HRESULT SetReadStreamSamples(WORD streamNumber, BOOL compressed) = 0;
  virtual HRESULT GetReadStreamSamples(WORD streamNumber, BOOL* compressed) = 0;
  // The next sample of `streamNumber` (0: of any stream). *sample is a new
  // buffer the caller releases; the other outputs are optional. At the end of
  // the stream's data: NS_E_NO_MORE_SAMPLES; a later call tries the stream
  // again, so a stream that grows can be read on.
  virtual HRESULT GetNextSample(WORD streamNumber, INSSBuffer** sample, QWORD* sampleTime, QWORD* duration,
                                DWORD* flags, DWORD* outputNumber, WORD* sampleStreamNumber) = 0;

 protected:
  ~IWMSyncReader() = default;
};

// Where a writer's ASF stream goes: the header, then the data packets.
struct IWMWriterSink : IUnknown {
  virtual HRESULT OnHeader(INSSBuffer* header) = 0;
  virtual HRESULT IsRealTime(BOOL* realTime) = 0;
  virtual HRESULT AllocateDataUnit(DWORD size, INSSBuffer** unit) = 0;
  virtual HRESULT OnDataUnit(INSSBuffer* unit) = 0;
  virtual HRESULT OnEndWriting() = 0;

 protected:
  ~IWMWriterSink() = default;
};

// A sink that serves the stream over HTTP; also answers IWMClientConnections.
struct IWMWriterNetworkSink : IWMWriterSink {
  virtual HRESULT SetMaximumClients(DWORD count) = 0;
  virtual HRESULT GetMaximumClients(DWORD* count) = 0;
  virtual HRESULT SetNetworkProtocol(WMT_NET_PROTOCOL protocol) = 0;
  virtual HRESULT GetNetworkProtocol(WMT_NET_PROTOCOL* protocol) = 0;
  // The URL the player opens, "http://127.0.0.1:<port>/<secret path>" (the
  // path is new for each Open; no other is served). *length is the buffer's
  // size in characters; it receives the size needed, NUL included.
  virtual HRESULT GetHostURL(WCHAR* url, DWORD* length) = 0;
  // Listens on *port (0: any free port) and writes the port back.
  virtual HRESULT Open(DWORD* port) = 0;
  // Closes every client connection; the sink goes on listening.
  virtual HRESULT Disconnect() = 0;
  // Stops listening and closes every client connection.
  virtual HRESULT Close() = 0;

 protected:
  ~IWMWriterNetworkSink() = default;
};

struct IWMClientConnections : IUnknown {
  // Clients whose request has been taken and that are being served.
  virtual HRESULT GetClientCount(DWORD* count) = 0;

 protected:
  ~IWMClientConnections() = default;
};

// Takes a profile from a reader of this runtime; every input takes the
// compressed samples as they are (SetInputProps with null properties).
struct IWMWriter : IUnknown {
  virtual HRESULT SetProfile(IWMProfile* profile) = 0;
  virtual HRESULT GetInputCount(DWORD* count) = 0;
  virtual HRESULT SetInputProps(DWORD inputNumber, IWMInputMediaProps* props) = 0;
  virtual HRESULT BeginWriting() = 0;
  virtual HRESULT EndWriting() = 0;

 protected:
  ~IWMWriter() = default;
};

struct IWMWriterAdvanced : IUnknown {
  virtual HRESULT GetSinkCount(DWORD* count) = 0;
  virtual HRESULT AddSink(IWMWriterSink* sink) = 0;
  virtual HRESULT RemoveSink(IWMWriterSink* sink) = 0;
  // Writes one compressed sample of `streamNumber` at `sampleTime` (100 ns).
  // The send time is chosen by the muxer; `sendTime` is not used.
  virtual HRESULT WriteStreamSample(WORD streamNumber, QWORD sampleTime, DWORD sendTime, QWORD duration,
                                    DWORD flags, INSSBuffer* sample) = 0;
  virtual HRESULT IsRealTime(BOOL* realTime) = 0;

 protected:
  ~IWMWriterAdvanced() = default;
};

// `cert` and `rights` are not used.
extern "C" ZEP_WMF_API HRESULT WMCreateSyncReader(IUnknown* cert, DWORD rights, IWMSyncReader** reader);
extern "C" ZEP_WMF_API HRESULT WMCreateWriter(IUnknown* cert, IWMWriter** writer);
extern "C" ZEP_WMF_API HRESULT WMCreateWriterNetworkSink(IWMWriterNetworkSink** sink);
