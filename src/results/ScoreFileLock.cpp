#include "ScoreFileLock.h"

#include "Exception.h"
#include "files.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

ScoreFileLock::ScoreFileLock(const std::string& name)
    : file_(::open(platform::MapFileName(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (file_.Get() < 0)
        platform::RaiseCreateError(name);
    // flock, not a lock of the file's bytes: it holds between two descriptors of one process
    // too, and over a network file system the kernel takes it to the server.
    int result;
    do
        result = ::flock(file_.Get(), LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result != 0 && errno == EWOULDBLOCK)
        throw Exception(ExchangeBusyText);
    // Any other failure (a file system without locks) leaves the exchange unguarded, as before.
}
