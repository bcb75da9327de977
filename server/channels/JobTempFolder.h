#pragma once
// The server's own folder for the workers' temporary outputs. In the shared temporary folder any
// user may make a name first, and nothing tells whose a file is: each start makes a folder of its
// own there under a name no one can make before it, so that no other user reaches a job's bytes,
// and what a server killed in the middle of its jobs left in its folder can be collected by the
// next start of the same instance, touching nothing of another user or another instance.

#include <QString>

namespace jobtemp {

// Makes "<parent>/lumivo-fleetrun-<16 hex digits from instanceKey>-<6 random characters>" for this
// user alone (the name is taken only when no entry has it, as mkdtemp does) and checks that it is
// a folder of this user's that no one else may enter. Empty, with the reason in `error`, when no
// such folder can be had.
QString makeFolder(const QString& parent, const QString& instanceKey, QString* error);

// Collects what earlier starts of the instance left in `parent`: in each folder named as
// makeFolder names them for `instanceKey`, other than `current`, that is this user's and not a
// link, the files a job's temporary output leaves go ("<uuid>" or "<uuid>.<suffix>", and the
// hidden partial files a worker writes beside one; only this user's regular files, never a link
// or a file of another name), and the folder goes once it is empty. Returns how many files were
// removed. Only while no job of the instance runs.
int collectEarlierFolders(const QString& parent, const QString& instanceKey, const QString& current);

// Removes `folder` when nothing is left in it (the end of a start that made it).
void removeFolderIfEmpty(const QString& folder);

}  // namespace jobtemp
