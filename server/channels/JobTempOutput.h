#pragma once
// The temporary output file a worker writes for a job, and the assignment message both job kinds
// fill alike.

#include <QString>

#include <functional>
#include <sys/stat.h>
#include <sys/types.h>

class FolderPlace;
class Job;
class JobAssignmentMessage;
struct InputIdentity;

namespace jobtemp {

// Attempts at finding a free name before a reservation gives up: an unwritable folder fails every
// attempt, and the job must fail rather than spin.
constexpr int kReserveAttempts = 32;

// Folder the temporary outputs go to: the system temporary folder unless the server or a test
// moved it; empty once closed, when no job may have a temporary output.
QString folder();
void setFolder(const QString& folder);
void closeFolder();

// A free "<folder>/<uuid>" path that could be created and was removed again; empty when none
// (or the folder is closed).
QString reserve();

// Appends "." and the output's suffix unless the temporary path already ends with it.
void appendOutputSuffix(QString& tempPath, const QString& outputPath);

// Moves the finished temporary output to `destination` with `mode`, which the file has before it
// takes its name there; false when it could not be moved. Only `over`, the file the caller looked
// at under that name, is replaced (as infolder::renameInto does); any other file there, even one
// put there a moment before the move, fails it with errno EEXIST.
bool placeOutput(const QString& tempPath, const FolderPlace& destination, mode_t mode, const InputIdentity& over);
// Run with the destination's path once an output is in its place.
void setAfterPlaceForTesting(std::function<void(const QString&)> hook);

// The mode of an output made from an input of mode `inputMode` (unknown: 0): a new file's mode
// under the umask, without any permission bit the input lacks. A photograph only its owner could
// read is not handed to everybody by its correction.
mode_t outputMode(mode_t inputMode);

// Names the temporary output for one hand-out of the input `held` (null when the server holds
// no file) with the output's suffix; what an earlier attempt wrote under another name goes.
void nameForHandOut(QString& tempPath, const QString& outputPath, const struct stat* held);

// Removes what a worker stopped in the middle of writing `tempPath` left beside it (a killed or
// crashed worker never renames its hidden partial file into place).
void removePartialOutputs(const QString& tempPath);

// Fills every field of the assignment from the job, the output being `tempPath`; what an earlier
// attempt left at that name, whole or half-written, goes first.
void fillAssignment(const Job& job, const QString& tempPath, JobAssignmentMessage& message);

}  // namespace jobtemp
