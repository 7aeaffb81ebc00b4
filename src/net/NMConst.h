#pragma once
// The German message texts of the network client (status reports, exception messages, the
// Winsock information lines) and the texts of Winsock's error codes.

#include <array>
#include <string>

namespace NMConst {

// Status reports, by level: 1 protocol, 4 socket actions, 8 trace, 16 error checks.
inline constexpr char sTimerOff[] = "Zeitgeber Aus";                     // 8 StopTimer
inline constexpr char sInitWinsock[] = "Winsock wird initialisiert";     // 8 StartWinsock
inline constexpr char sReadToStream[] = "ReadToStream";                  // 8
inline constexpr char sWriteFromStream[] = "WriteFromStream";            // 8
inline constexpr char sCloseSocket[] = "Schließen des Socket anfordern"; // 4 CloseSocket
inline constexpr char sCheckError[] = "Überprüfung eines Fehlers im Fehler-Manager"; // 16
inline constexpr char sResolveHost[] = "Auf Host zurückschreiben"; // 8 ResolveHost
inline constexpr char sWriteln[] = "Writeln";                      // 8
inline constexpr char sReadOpen[] = "Read( "; // 8 Read: this, the count, then sReadClose
inline constexpr char sReadClose[] = " )";
inline constexpr char sReadLn[] = "ReadLn";                               // 8
inline constexpr char sTransaction[] = "Transaktion";                     // 8
inline constexpr char sSendFile[] = "SendFile";                           // 8
inline constexpr char sCaptureFile[] = "CaptureFile";                     // 8
inline constexpr char sListen[] = "Warten auf Ereignisse";                // 8 Listen
inline constexpr char sAccept[] = "Annahme";                              // 4 Accept
inline constexpr char sReadingErrorText[] = "Fehlermeldung wird gelesen"; // 8 ErrorText
inline constexpr char sTimerFired[] = "Zeitgeber ausgelöst";              // 8 TimerFired
inline constexpr char sTimerOn[] = "Zeitgeber An";                        // 8 StartTimer
inline constexpr char sCreating[] = "Erzeugen";                           // 8 construction
inline constexpr char sDestroying[] = "Löschen";                          // 8 destruction
inline constexpr char sConnecting[] = "Verbindung wird hergestellt";      // 8 Connect
inline constexpr char sDisconnecting[] = "Verbindung wird unterbrochen";  // 8 Disconnect
inline constexpr char sCancelling[] = "Beim Abbrechen";                   // 8 Cancel
inline constexpr char sSendBuffer[] = "Puffer senden";                    // 4 SendBuffer
inline constexpr char sWrite[] = "Write";                                 // 8

// The lines of WinsockInfo, each followed by its value.
inline constexpr char sInfoVersion[] = "Version= ";
inline constexpr char sInfoHighVersion[] = "Hauptversion= ";
inline constexpr char sInfoDescription[] = "Beschreibung= ";
inline constexpr char sInfoSystemStatus[] = "System= ";
inline constexpr char sInfoMaxSockets[] = "Max Sockets= ";
inline constexpr char sInfoMaxUdpDg[] = "Max Udp Pack.-Größe= ";

// Exception messages.
inline constexpr char sNoTimer[] = "Kein Zeitgeber";
inline constexpr char sReadLnAborted[] = "Socket-readln abgebrochen";
// ReadLn's bound on a line without end: a peer may not grow the receive buffer for ever.
inline constexpr char sLineTooLong[] = "Socket-readln: Zeile länger als 65536 Byte ohne Zeilenende";
inline constexpr char sSendAborted[] = "Socket-send abgebrochen";
inline constexpr char sDataConnectionFailed[] = "Fehler beim Herstellen der Datenverbindung";
inline constexpr char sAcceptAborted[] = "Annahme abgebrochen";
inline constexpr char sAlreadyConnected[] = "Bereits verbunden";
inline constexpr char sLookupTimedOut[] = "Zeitüberschreitung bei Host-Lookup";
inline constexpr char sLookupAborted[] = "Host-Lookup wurde abgebrochen";
inline constexpr char sLookupFailed[] = "Host-Lookup fehlgeschlagen";
inline constexpr char sNullRemoteAddress[] = "Null Externe Adresse";
inline constexpr char sConnectAborted[] = "Verbindung abgebrochen";
inline constexpr char sConnectFailed[] = "Verbindung fehlgeschlagen";
inline constexpr char sNotConnected[] = "Nicht verbunden";
inline constexpr char sWinsockInitFailed[] =
    "Die Initialisierung der Windows-Sockets ist fehlgeschlagen";
inline constexpr char sConnectTimedOut[] = "Zeitüberschreitung bei Verbindung";
// Waits that would otherwise last for ever end after a time without any progress.
inline constexpr char sReplyTimedOut[] = "Zeitüberschreitung beim Warten auf eine Antwort";
// A reply that keeps coming (line after line, or byte after byte) but never ends.
inline constexpr char sReplyWithoutEnd[] =
    "Antwort ohne Ende: der Server schließt seine Antwort nicht ab";
inline constexpr char sAcceptTimedOut[] = "Zeitüberschreitung beim Warten auf die Datenverbindung";
inline constexpr char sTransferTimedOut[] = "Zeitüberschreitung bei der Datenübertragung";
inline constexpr char sSendTimedOut[] = "Zeitüberschreitung beim Senden";
inline constexpr char sPeerClosed[] = "Verbindung von der Gegenstelle geschlossen";
inline constexpr char sControlLost[] = "Steuerverbindung unterbrochen";
// The server has said on the control connection that the transfer has failed (421, 425, 426);
// the FTP component shows the server's own line in its place.
inline constexpr char sTransferEndedByServer[] = "Übertragung vom Server beendet";
inline constexpr char sForeignDataConnection[] =
    "Datenverbindung von fremder Adresse abgewiesen"; // 4 Accept
// "Empfangspuffer voll: mehr als 1048576 Byte ungelesen"
std::string ReadBufferFull(long long limit);
// "Antwort des Servers länger als 1048576 Byte"
std::string ReplyTooLong(long long limit);
// "Download abgebrochen: größer als 67108864 Byte"
std::string CaptureTooLarge(long long limit);
// "Datei unvollständig: 5 von 100 Byte empfangen"
std::string DownloadIncomplete(long long received, long long announced);

// The FTP session and its transfers.
inline constexpr char sConnectionLost[] = "Verbindung unterbrochen";
inline constexpr char sReceived[] = "Empfangen "; // then the byte count, then sBytes
inline constexpr char sBytes[] = " Byte";
// Level 4: the way the data connection of a transfer is opened.
inline constexpr char sActiveDataConnection[] = "Datenverbindung aktiv (PORT)";
inline constexpr char sPassiveDataConnection[] = "Datenverbindung passiv (PASV)";
inline constexpr char sActiveFailed[] = "Aktive Datenverbindung gescheitert, weiter im Passivmodus";
// Then the address and port the passive data connection goes to.
inline constexpr char sPassiveDataTo[] = "Passive Datenverbindung zu ";
// Then the socket error, the address and port, and the server's 227 line.
inline constexpr char sPassiveConnectFailed[] = "Passive Datenverbindung fehlgeschlagen: ";
// A reply line with nothing in it.
inline constexpr char sEmptyReply[] = "Leere Antwort des Servers";
// A command argument that would end the command line early or smuggle in a second command.
inline constexpr char sBadArgument[] = "Unzulässiges Zeichen (CR, LF oder NUL) im Argument von ";

// Prefix of ErrorText for a code that is not in the table.
inline constexpr char sUnknownErrorNumber[] = "Unbekannte Fehlernummer ";

// Winsock's error codes and their texts, codes rising.
struct WinsockError {
    int Code;
    const char* Message;
};
extern const std::array<WinsockError, 50> WinsockErrors;

// "" for 0; "10061:Connection refused" for a code of the table; otherwise
// "Unbekannte Fehlernummer " and the code. Never fails.
std::string ErrorText(int code);

} // namespace NMConst
