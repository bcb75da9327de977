#pragma once
// How one preset group lives in a file of the user preset folder. The folder is shared with the
// family's other programs and with files users copy in by hand, so nothing here replaces content
// it did not read first:
// - a group is written to its own file (`PresetGroup::fileName`); a group without one gets the
//   file of its sanitised name, or the first free "<name> (n).preset" when that file holds
//   something else, and keeps that path;
// - a file may hold several groups and presets outside any group: writing or deleting one group
//   rewrites the file with everything else in it as it was read;
// - a file that cannot be read is never overwritten.

#include <QString>
#include <QStringList>

class PresetGroup;

class PresetGroupFileStore {
public:
    PresetGroupFileStore() = delete;

    // folder + "/" + sanitised display name + ".preset": where a group of that name goes first.
    static QString namedFilePath(const QString& folder, const QString& displayName);

    // The path a group without a file would be written to in `folder`: the named path when it is
    // free, else the first free "<name> (n).preset". A path is free when no other group of the
    // process claims it (`claimed`) and no file is there, or the file there holds nothing but a
    // group of the same names and uuid (written by another program of the family). `own` is a
    // path the group may keep even though a file is there (its present file).
    static QString freeFilePath(const PresetGroup* group, const QString& folder, const QString& displayName,
        const QStringList& claimed, const QString& own = QString());

    // Writes the group into its own file (choosing one first when it has none; see above) and
    // records the path and the names it now stands under. False, with a warning, when nothing
    // could be written; a group whose presets still hold default parameters is refused.
    static bool write(PresetGroup* group, const QString& folder, const QStringList& claimed);

    // Takes the group out of its own file: the file goes when the group was all it held,
    // otherwise it is rewritten without the group. Only a file inside `folder` is touched; a file
    // that no longer holds the group, or cannot be read, stays. True when the group was taken out.
    static bool remove(const PresetGroup* group, const QString& folder);

    // Whether the file at `path` holds nothing but this group (also true when there is no file).
    static bool holdsOnly(const PresetGroup* group, const QString& path);

    // Copies a file that is about to be rewritten to "<path>.legacy" (or "<path>.legacy-<n>"),
    // which the preset loader passes over. An existing copy with the same bytes is reused. The
    // path of the copy; empty when there is no such file or the copy failed (with a warning).
    static QString keepCopy(const QString& path);
};
