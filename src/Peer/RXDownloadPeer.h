#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "platform/lumen/ProtoValue.h"
#include "platform/win/Export.h"

class CRXDownloadFileIO;

// DAEVT_PEER_STATE (a, b) of a download peer. a is kPeerStateDone with b 0,
// kPeerStateFailed with one of the codes below or the other client's own
// refusal code, or the type of a file error with its code (RXFileIO.h).
inline constexpr unsigned int kPeerStateDone = 0;
inline constexpr unsigned int kPeerStateFailed = 3;
enum PeerStateCode : long {
  kPeerStateEmptyRange = 4,       // the sender ended the range without a byte
  kPeerStateDisconnected = 101,   // the connection to the other client is gone
  kPeerStateTimeout = 102,        // silent for too long while working
  kPeerStateDiscontinuous = 107,  // a piece does not continue where the block stands
  kPeerStateOutOfRange = 108,     // a piece lies outside the block
  kPeerStateCrcMismatch = 109,    // a piece's CRC-32 does not match its bytes
};

// One block of one file, owned by the host. A download peer keeps a pointer
// to it while it works and updates it in place; an upload peer holds a copy.
struct VDD_API Requested_Block_Struct {
  uint64_t start = 0;        // file offset of the first byte
  uint64_t end = 0;          // file offset of the last byte, inclusive
  uint32_t transferred = 0;  // bytes from start received and written (download) or sent (upload)

  // end - start + 1, in 32 bits as it is sent and logged.
  uint32_t Length() const { return static_cast<uint32_t>(end - start + 1); }
};

// What every source of blocks has: the local target file, the file's
// keyword, the working flag, the block being fetched, a moving-average speed
// meter and a byte counter for the statistics. The host hands a block to a
// peer with DownloadPartFile; the peer reports every outcome as
// DAEVT_PEER_STATE.
class VDD_API CDownloadPeer {
 public:
  CDownloadPeer();
  virtual ~CDownloadPeer();
  CDownloadPeer(const CDownloadPeer&) = default;
  CDownloadPeer& operator=(const CDownloadPeer&) = default;

  virtual bool DownloadPartFile(Requested_Block_Struct* block) = 0;
  virtual bool CancelPartFile() = 0;
  virtual std::wstring GetServerIp() { return {}; }
  virtual std::wstring GetDomain() { return {}; }
  virtual std::wstring GetLogName() { return {}; }
  virtual bool P2pPeer() = 0;
  virtual unsigned int GetPeerId() { return 0; }

  const std::wstring& GetFullName() const { return m_strFullName; }
  void SetFullName(const std::wstring& fullName) { m_strFullName = fullName; }
  bool IsWorking() const { return m_bWorking; }
  void SetWorking(bool working) { m_bWorking = working; }
  const std::wstring& GetFileHash() const { return m_strFileHash; }
  void SetFileHash(const std::wstring& fileHash) { m_strFileHash = fileHash; }

  // Takes one speed sample: the bytes received since the last sample over
  // the time since then, averaged with the previous samples (at most
  // kSpeedSamples). Returns the new current speed in bytes per second.
  unsigned int CountSpeed();
  unsigned int CurrentSpeed() const { return m_uCurrentSpeed; }
  // Bytes per second; 0 switches the check off.
  void SetMinSpeedLimit(unsigned int bytesPerSecond) { m_uMinSpeedLimit = bytesPerSecond; }
  // Tick of the last sample whose average reached the minimum speed.
  unsigned int GetLastTimeAboveMinSpeed() const { return m_uLastTimeAboveMinSpeed; }

  // The statistics' byte count since the last call, with the wall-clock
  // window it covers; restarts the count. False, outputs untouched, before
  // the window has a start.
  bool BigDataCount(uint64_t& fromMs, uint64_t& toMs, unsigned int& bytes);

  static constexpr size_t kSpeedSamples = 10;

 protected:
  // The value every DA event of a peer carries: {"peer", "full_name"}.
  ProtoValue EventValue() const;
  // Posts DAEVT_PEER_STATE (a, b) with EventValue(). Callers post it as
  // their last step: the host may destroy the peer while it handles it.
  void PostPeerState(unsigned int a, long b) const;

  std::wstring m_strFullName;
  bool m_bWorking = false;
  std::wstring m_strFileHash;
  uint32_t m_uSpeedBytes = 0;
  uint32_t m_uSpeedTick = 0;
  uint32_t m_uMinSpeedLimit = 0;
  uint32_t m_uLastTimeAboveMinSpeed = 0;
  uint32_t m_uCurrentSpeed = 0;
  std::deque<double> m_speedSamples;  // bytes per second, oldest first
  uint32_t m_uBigDataBytes = 0;       // only the HTTP peer counts here
  uint64_t m_u64BigDataTimeMs = 0;
  Requested_Block_Struct* m_pBlock = nullptr;
};

// A download from another client over uTP. One conversation per peer:
//
//   DownloadPartFile --AddPeer--> (DAEVT_UDP_PEER_CONNECT) OnPeerConnect: Hello
//   HelloReply: OnPeerReady --> RequestFile(keyword, start, length)
//   RequestFileReply: OnRequestFileReply --> SendPartFile x n: OnPartFileData
//   last piece --> DAEVT_PEER_STATE (0, 0); the next block reuses the connection
//
// Every piece is checked before anything is written: it must continue where
// the block stands (else 107), lie inside the block (108) and match its
// CRC-32 (109). A piece that fails leaves the target file as it was, and
// the block's end (done or failed) stops further writes: later pieces are
// dropped until the next DownloadPartFile. A last piece ends the block where
// the sender stopped: (0, 0) with end lowered to the last byte received, or
// (3, 4) when not a byte came.
class VDD_API CRXDownloadPeer : public CDownloadPeer {
 public:
  CRXDownloadPeer(unsigned int peerId, const std::wstring& serverIp, unsigned int port, bool noConnectBack,
                  const std::wstring& fullName, int userValue);
  // Also cancels, when the host has not: the queue must not keep a pointer
  // to a destroyed peer, nor the connection outlive it.
  ~CRXDownloadPeer() override;
  CRXDownloadPeer(const CRXDownloadPeer&) = delete;
  CRXDownloadPeer& operator=(const CRXDownloadPeer&) = delete;

  // Starts a block: opens the target file, then asks at once when the
  // connection is ready, else has the controller connect and joins the
  // queue. False when the file cannot be opened or the controller refuses.
  bool DownloadPartFile(Requested_Block_Struct* block) override;
  // Leaves the queue, drops the connection, closes the file, forgets the block.
  bool CancelPartFile() override;
  std::wstring GetServerIp() override { return m_strServerIp; }
  bool P2pPeer() override { return true; }
  unsigned int GetPeerId() override { return m_uPeerId; }

  // From the queue: the connection came up / went.
  void OnPeerConnect();
  void OnPeerDisconnect();
  // From the controller's P2P handlers.
  void OnPeerReady(unsigned int status);
  void OnRequestFileReply(unsigned int code);
  void OnPartFileData(uint64_t start, const std::string& data, unsigned int crc, bool last);
  // The watchdog, every 4 s from the queue.
  void CheckTimeout();

  bool IsPeerConnected() const { return m_bConnected; }
  bool IsReady() const { return m_bReady; }
  int GetNatType() const { return m_nNatType; }
  void SetNatType(int natType) { m_nNatType = natType; }
  unsigned int GetUid() const { return m_uUid; }
  void SetUid(unsigned int uid) { m_uUid = uid; }
  unsigned int GetPort() const { return m_uPort; }
  int GetUserValue() const { return m_nUserValue; }

  static constexpr uint32_t kSilenceLimitMs = 20000;

 private:
  bool SendPartFileRequest();
  void CloseFile();
  // Ends the block after a failed check or write: not working, (a, b) posted.
  void FailBlock(unsigned int a, long b);
  // The piece checks in their order; the failing check's code, 0 when all pass.
  long CheckPiece(uint64_t start, const std::string& data, unsigned int crc) const;

  unsigned int m_uPeerId;
  std::wstring m_strServerIp;
  unsigned int m_uPort;
  bool m_bReady = false;
  bool m_bNoConnectBack;
  bool m_bConnected = false;
  uint32_t m_uLastActiveTick;
  int m_nNatType = 0;
  unsigned int m_uUid = 0;
  int m_nUserValue;
  std::unique_ptr<CRXDownloadFileIO> m_pFileIO;
};
