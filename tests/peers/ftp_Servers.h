#pragma once
// Real FTP peers for the FTP client's tests, from Debian's packages: pyftpdlib and vsftpd as
// servers, ftp-proxy as the proxy that the login "USER name@host:port" goes through. Each peer
// runs on 127.0.0.1 at a port chosen when it starts, with its own temporary folder holding its
// config, its log and (for the servers) the served folder. Nothing here ever binds or connects
// to anything but loopback.
//
// Every peer runs under a small keeper process (ftp_Keeper.h) so that nothing it forks outlives
// it. One file per peer: ftp_Pyftpdlib.h, ftp_Vsftpd.h, ftp_Proxy.h; what they share is in
// ftp_Peer.h, ftp_Control.h and ftp_Tools.h.
//
// Usage from a GoogleTest fixture:
//     ftppeer::PyftpdlibServer server;                  // or VsftpdServer (root only)
//     ftppeer::FtpProxy proxy;
//     void SetUp() override {
//         if (!server.Start()) {
//             if (server.Skipped())                     // "skipped: vsftpd needs root"
//                 GTEST_SKIP() << server.Error();
//             FAIL() << server.Error();
//         }
//         ASSERT_TRUE(proxy.Start()) << proxy.Error();
//     }
//     // client → 127.0.0.1:server.Port(), server.User(), server.Password();
//     // through the proxy: 127.0.0.1:proxy.Port(), FtpProxy::LoginName(server.User(),
//     // server.Port()); afterwards server.ReadServedFile("name"), and on failure
//     // server.LogTail() / proxy.LogTail().
// Start() is bounded (StartPatience per attempt); the destructor stops the peer and removes its
// folder. Create and destroy a peer on one thread; Start() and Stop() are not thread-safe.

#include "ftp_Proxy.h"
#include "ftp_Pyftpdlib.h"
#include "ftp_Vsftpd.h"
