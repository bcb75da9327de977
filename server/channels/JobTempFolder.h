#pragma once
// The server's own folder for the workers' temporary outputs. In the shared temporary folder
// nothing tells whose a file is; a folder made for one instance of one user is that instance's
// alone, so that what a server killed in the middle of its jobs left there can be collected by
// the next start, and nothing of another user or another instance is ever touched.

#include <QString>

namespace jobtemp {

// "<parent>/lumivo-fleetrun-<16 hex digits from instanceKey>", made owner-only when missing.
// Empty when it is not a folder of this user's that no one else may write (a link, another
// user's, or one others may write): the caller then keeps the shared folder and collects nothing.
QString privateFolder(const QString& parent, const QString& instanceKey);

// Removes the files a job's temporary output leaves in `folder`: "<uuid>" or "<uuid>.<suffix>",
// and the hidden partial files a worker writes beside one. Links and files of any other name
// stay. Returns how many were removed. Only for a folder from privateFolder, while no job runs.
int collectLeftovers(const QString& folder);

}  // namespace jobtemp
