#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Peer/RXDownloadPeer.h"
#include "platform/win/Export.h"

class CRXUploadFileIO;

// Serves byte ranges of one local file to one other client. A range goes
// out as consecutive pieces of at most kMaxPartDataSize bytes, each with the
// CRC-32 of its bytes, the last one flagged, all handed to the controller's
// L2P_P2PSendPartFile in one call of UploadPartFile. The pace on the network
// is the UDP side's upload limit, not acknowledgements.
//
// A source file shorter than the range ends the upload at its end without a
// last flag; the receiving peer's watchdog notices the silence.
class VDD_API CRXUploadPeer {
 public:
  explicit CRXUploadPeer(unsigned int peerId);
  ~CRXUploadPeer();
  // The peer owns its open file: a copy could only share or lose it.
  CRXUploadPeer(const CRXUploadPeer&) = delete;
  CRXUploadPeer& operator=(const CRXUploadPeer&) = delete;

  // Sends the range from block.transferred on (so a range can be resumed).
  // False only when the file cannot be opened; a read failure in the middle
  // ends the range early and still returns true.
  bool UploadPartFile(const Requested_Block_Struct& block);
  // Closes the file and stops working.
  bool CancelPartFile();
  // Acknowledgements are accepted and not used: nothing waits for them.
  void OnPartFileDataAck(uint64_t offset, unsigned int length);

  const std::wstring& GetFullName() const { return m_strFullName; }
  void SetFullName(const std::wstring& fullName) { m_strFullName = fullName; }
  bool IsWorking() const { return m_bWorking; }
  void SetWorking(bool working) { m_bWorking = working; }
  unsigned int GetPeerId() const { return m_uPeerId; }
  const Requested_Block_Struct& GetBlock() const { return m_block; }

 private:
  bool SendNextPartFile();
  void CloseFile();

  Requested_Block_Struct m_block;  // transferred = bytes handed to the controller
  std::wstring m_strFullName;
  bool m_bWorking = false;
  unsigned int m_uPeerId;
  std::unique_ptr<CRXUploadFileIO> m_pFileIO;
  std::vector<uint8_t> m_buffer;  // one piece; held only while a range is sent
};
