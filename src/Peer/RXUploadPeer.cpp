/*
 * Sends a byte range of a local file to one client as consecutive pieces. UploadPartFile opens the
 * file, then calls SendNextPartFile until m_block.transferred reaches the range's length or a
 * piece fails. The whole range runs inside that one call, with m_block, m_pFileIO and m_buffer
 * carrying the state from piece to piece.
 */
#include "Peer/RXUploadPeer.h"

#include <algorithm>

#include "Peer/PeerController.h"
#include "Peer/RXFileIO.h"
#include "Protocol/Crc32.h"
#include "Protocol/P2PMessages.h"
#include "platform/lumen/Logger.h"

static constexpr const wchar_t* kLogTag = L"Peer\\RXUploadPeer";

CRXUploadPeer::CRXUploadPeer(unsigned int peerId) : m_uPeerId(peerId) {}

// Defined here, where CRXUploadFileIO is complete, because the unique_ptr member has to delete it.
CRXUploadPeer::~CRXUploadPeer() = default;

void CRXUploadPeer::CloseFile() {
  if (!m_pFileIO) return;
  m_pFileIO->close();
  m_pFileIO.reset();
}

bool CRXUploadPeer::CancelPartFile() {
  CloseFile();
  m_bWorking = false;
  return true;
}

void CRXUploadPeer::OnPartFileDataAck(uint64_t, unsigned int) {}

bool CRXUploadPeer::UploadPartFile(const Requested_Block_Struct& block) {
  CloseFile();
  m_pFileIO = std::make_unique<CRXUploadFileIO>();
  if (!m_pFileIO->open(m_strFullName)) {
    // Read before CloseFile, which clears the error and destroys the object holding it.
    const uint64_t error = m_pFileIO->error();
    CloseFile();
    VDD_LOG(LOG_PROGRESS, L"上传文件 打开文件失败 %s peer=%d %d:%d", m_strFullName, m_uPeerId, FileErrorType(error),
            FileErrorCode(error));
    return false;
  }
  m_block = block;
  m_bWorking = true;
  m_buffer.resize(kMaxPartDataSize);
  while (m_block.transferred < m_block.Length()) {
    if (!SendNextPartFile()) {
      VDD_LOG(LOG_PROGRESS, L"上传文件失败 %s peer=%d %lld-%lld", m_strFullName, m_uPeerId, m_block.start, m_block.end);
      break;
    }
  }
  VDD_LOG(LOG_PROGRESS, L"上传文件完成 %s peer=%d %lld-%lld", m_strFullName, m_uPeerId, m_block.start, m_block.end);
  CloseFile();
  m_buffer = {};
  m_bWorking = false;
  return true;
}

bool CRXUploadPeer::SendNextPartFile() {
  const uint32_t length = m_block.Length();
  if (m_block.transferred >= length || !m_pFileIO) return false;
  const uint64_t pos = m_block.start + m_block.transferred;
  // Each piece seeks to its absolute position, so after a short read the next piece starts where
  // that read ended.
  if (!m_pFileIO->seek(pos)) {
    VDD_LOG(LOG_PROGRESS, L"SendNextPartFile exception pos:%lld, file:%s code:%d", pos, m_strFullName,
            FileErrorCode(m_pFileIO->error()));
    return false;
  }
  const size_t want = std::min<size_t>(length - m_block.transferred, kMaxPartDataSize);
  const int got = m_pFileIO->read_raw(m_buffer.data(), want);
  if (got <= 0) {
    VDD_LOG(LOG_ERROR, L"SendNextPartFile read_raw error");
    return false;
  }
  const auto count = static_cast<uint32_t>(got);
  const uint32_t crc = Crc32(m_buffer.data(), count);
  // From transferred 0, a length of 70000 gives pieces of 32768, 32768 and 4464 bytes; only the
  // third is flagged, as 65536 + 4464 reaches 70000.
  const bool last = m_block.transferred + count >= length;
  PeerController().L2P_P2PSendPartFile(m_buffer.data(), count, crc, pos, last, m_uPeerId);
  m_block.transferred += count;
  return true;
}
