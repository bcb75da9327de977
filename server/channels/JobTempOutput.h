#pragma once
// The temporary output file a worker writes for a job, and the assignment message both job kinds
// fill alike.

#include <QString>

class Job;
class JobAssignmentMessage;

namespace jobtemp {

// Attempts at finding a free name before a reservation gives up: an unwritable folder fails every
// attempt, and the job must fail rather than spin.
constexpr int kReserveAttempts = 32;

// Folder the temporary outputs go to: the system temporary folder unless a test moved it.
QString folder();
void setFolder(const QString& folder);

// A free "<folder>/<uuid>" path that could be created and was removed again; empty when none.
QString reserve();

// Appends "." and the output's suffix unless the temporary path already ends with it.
void appendOutputSuffix(QString& tempPath, const QString& outputPath);

// Moves the finished temporary output to `destination` (replacing what is there) and gives it the
// mode any new file of the server gets; false when it could not be moved.
bool placeOutput(const QString& tempPath, const QString& destination);

// Removes what a worker stopped in the middle of writing `tempPath` left beside it (a killed or
// crashed worker never renames its hidden partial file into place).
void removePartialOutputs(const QString& tempPath);

// Fills every field of the assignment from the job, the output being `tempPath`; what an earlier
// attempt left half-written goes first.
void fillAssignment(const Job& job, const QString& tempPath, JobAssignmentMessage& message);

}  // namespace jobtemp
