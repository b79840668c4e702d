// PENDING: stand-ins for what the peer transfer work brings (the controller's
// handlers of peer messages and the download/upload peer queues), so that the
// P2P session can dispatch to the controller in this build. Each one does
// nothing yet: a peer message is accepted and dropped, and no peer counts as
// used by a transfer. This whole file goes when that work lands.

#include "DAMain.h"

void CDAMain::P2L_P2PHello(P2L_P2P_Recv_Hello*, unsigned int) {}
void CDAMain::P2L_P2PHelloReply(P2L_P2P_Recv_HelloReply*, unsigned int) {}
void CDAMain::P2L_P2PRequestFile(P2L_P2P_Recv_RequestFile*, unsigned int) {}
void CDAMain::P2L_P2PRequestFileReply(P2L_P2P_Recv_RequestFileReply*, unsigned int) {}
void CDAMain::P2L_P2PSendPartFile(P2L_P2P_Recv_SendPartFile*, unsigned int) {}
void CDAMain::P2L_P2PSendPartFileReply(P2L_P2P_Recv_SendPartFileReply*, unsigned int) {}
void CDAMain::P2L_P2PCancelPartFile(P2L_P2P_Recv_CancelPartFile*, unsigned int) {}

bool CDAMain::PeerUsedByDownload(unsigned int) const { return false; }
bool CDAMain::PeerUsedByUpload(unsigned int) const { return false; }
