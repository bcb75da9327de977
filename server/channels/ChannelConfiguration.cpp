/*
 * Takes a copy of a channel's settings and judges that copy: whether it differs from another,
 * which folders it needs, whether those exist or can be made, and whether the channel could run
 * with it. The part both channel kinds have in common sits in one settings object, which the
 * hot-folder and target-channel configurations each hold next to their own few fields. Validity is
 * built in layers: isValid calls isCoherent, which works out the folder state from requiredFolders
 * and hands it to sharedRules, and only then are the other channels looked at. Messages are
 * appended to a list the caller may leave out, and the checks mostly carry on after a failure so
 * that one call reports several problems.
 */
#include "channels/ChannelConfiguration.h"

#include "channels/ChannelGraph.h"
#include "channels/ChannelManager.h"
#include "channels/PresetLookup.h"
#include "fileutils/FileUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {
// Counted in base64 characters: 1000 of them stand for the first 750 bytes of the image.
constexpr int kBgBase64Compared = 1000;

// With a null list the message is dropped and the caller still gets its answer from the returned
// bool.
void add(QStringList* errors, const QString& message)
{
    if (errors)
        errors->append(message);
}

// The context string is part of the key a translation is found by, so changing it, or moving a
// text from one helper to the other, loses the translation. Messages from sharedRules use this
// context for target channels too.
QString trWatch(const char* text) { return QCoreApplication::translate("WatchChannelConfiguration", text); }
QString trMark(const char* text) { return QCoreApplication::translate("MarkChannelConfiguration", text); }

// A glare folder counts only when both the tool and the saving of its results are on. The path is
// added even if it is empty, which is how a folder not yet chosen gets noticed by the callers.
QStringList glareFolders(const CommonChannelSettings& c)
{
    QStringList folders;
    if (c.detectGlassesGlare && c.saveDetectedGlassesGlare)
        folders << c.detectedGlassesGlareDirectory;
    if (c.removeGlassesGlare && c.saveRemovedGlassesGlare)
        folders << c.removedGlassesGlareDirectory;
    return folders;
}

// Rules 3, 6, 8 and 9 of the coherence check, shared by both kinds; rule 4 and 5 are passed in.
bool sharedRules(const CommonChannelSettings& c, bool selected, bool exist, const QString& pixelMessage, QStringList* errors)
{
    // No rule returns early; each one only clears this flag, so all the broken rules are reported
    // together.
    bool ok = true;
    // The preset manager is used without a null test, because both isCoherent methods return
    // before calling this when there is none.
    if (c.usePreset) {
        if (c.presetGroup.isEmpty()) {
            add(errors, trWatch("Preset group and preset name cannot be empty."));
            ok = false;
        } else if (!c.presetName.isEmpty() && !c.presetManager->presetInGroup(c.presetGroup, c.presetName)) {
            add(errors, trWatch("The configured preset '%1' in group '%2' does not exist.").arg(c.presetName, c.presetGroup));
            ok = false;
        }
    }
    // An empty path is not an existing folder either, so a folder left unchosen gives this message
    // and the next one.
    if (!selected) {
        add(errors, trWatch("One or more of the configured directories are not specified."));
        ok = false;
    }
    if (!exist) {
        add(errors, trWatch("One or more of the configured directories do not exist."));
        ok = false;
    }
    // Without a crop preset manager no name can be found, so a chosen crop preset is reported as
    // missing.
    if (c.useCropPreset) {
        if (c.cropPresetName.isEmpty()) {
            add(errors, trWatch("Crop preset name cannot be empty when crop preset is used."));
            ok = false;
        } else if (!c.cropPresetManager || !c.cropPresetManager->hasPreset(c.cropPresetName)) {
            add(errors, trWatch("The configured crop preset '%1' does not exist.").arg(c.cropPresetName));
            ok = false;
        }
    }
    // The value is a percentage for Scale and a pixel size for the other modes, with both limits
    // allowed. A value of 20 passes as a scale but fails as pixels, where 32 is the least. With
    // None the value is not looked at, so an old one left there does no harm.
    if (c.resizeMode == ResizeMode::Scale) {
        if (c.resizeValue < 1 || c.resizeValue > 100) {
            add(errors, trWatch("Downsize value must be between 1 and 100 when scaling."));
            ok = false;
        }
    } else if (c.resizeMode != ResizeMode::None && (c.resizeValue < 32 || c.resizeValue > 10000)) {
        add(errors, pixelMessage);
        ok = false;
    }
    // Tests only the form of the key. The anchors \A and \z bind the whole text, whereas $ would
    // let a trailing line break through: "ab12" passes, while "AB12", "ab12" with a line break and
    // an empty key fail.
    static const QRegularExpression keyPattern(QStringLiteral("\\A[a-z0-9]+\\z"));
    if ((c.removeBackground || c.removeGlassesGlare || c.aiUpscaleEnabled) && !keyPattern.match(c.cloudApiKey).hasMatch()) {
        add(errors, trWatch("Cloud API key is required when using Cloud corrections."));
        ok = false;
    }
    return ok;
}

// Compares the copied name with the names the other channels have now, exact to the case, so
// "Press" and "press" may stand side by side. The channel the copy was taken from is skipped by
// its address, otherwise it would clash with itself. The caller must have made sure there is a
// channel manager.
bool nameIsUnique(const CommonChannelSettings& c, const QString& message, QStringList* errors)
{
    for (Channel* other : c.channelManager->channels()) {
        if (other != c.channel && other->name() == c.name) {
            add(errors, message.arg(c.name));
            return false;
        }
    }
    return true;
}

bool mkpathAll(const QStringList& folders)
{
    bool ok = true;
    // The attempt stands left of "&& ok", so one failure does not keep the later folders from
    // being made. An empty path counts as a failure, an existing folder as a success, and an empty
    // list gives true.
    for (const QString& folder : folders)
        ok = (!folder.isEmpty() && QDir().mkpath(folder)) && ok;
    return ok;
}
}  // namespace

// The settings are copied, so later changes to the channel do not show here until a new copy is
// taken. The channel and its managers are only pointed to, so they must still exist when the
// checks run.
CommonChannelSettings::CommonChannelSettings(const Channel& ch)
    : name(ch.name()),
      description(ch.description()),
      autoStart(ch.isAutoStart()),
      usePreset(ch.usePreset()),
      presetGroup(ch.presetGroup()),
      presetName(ch.presetName()),
      outputDirectory(ch.outputDirectory()),
      rejectedDirectory(ch.rejectedDirectory()),
      preserveOriginalFiles(ch.preserveOriginalFiles()),
      originalFilesDirectory(ch.originalFilesDirectory()),
      outputFormat(ch.outputFormat()),
      outputColorSpace(ch.outputColorSpace()),
      jpegQuality(ch.jpegQuality()),
      contentRejection(ch.contentRejection()),
      acceptedFileTypes(ch.acceptedFileTypes()),
      useCropPreset(ch.useCropPreset()),
      cropPresetName(ch.cropPresetName()),
      resizeMode(ch.resizeMode()),
      resizeValue(ch.resizeValue()),
      removeBackground(ch.removeBackground()),
      bgColor(ch.bgColor()),
      bgFileKey(ch.bgFileKey()),
      bgFileName(ch.bgFileName()),
      bgFileBase64(ch.bgFileBase64()),
      bgFileUploadTimestamp(ch.bgFileUploadTimestamp()),
      removeGlassesGlare(ch.removeGlassesGlare()),
      detectGlassesGlare(ch.detectGlassesGlare()),
      saveDetectedGlassesGlare(ch.saveDetectedGlassesGlare()),
      detectedGlassesGlareDirectory(ch.detectedGlassesGlareDirectory()),
      saveRemovedGlassesGlare(ch.saveRemovedGlassesGlare()),
      removedGlassesGlareDirectory(ch.removedGlassesGlareDirectory()),
      cloudApiKey(ch.cloudApiKey()),
      aiUpscaleEnabled(ch.aiUpscaleEnabled()),
      aiUpscaleModel(ch.aiUpscaleModel()),
      aiUpscaleMethod(ch.aiUpscaleMethod()),
      aiUpscaleValue(ch.aiUpscaleValue()),
      logLevel(ch.logLevel()),
      loggingEnabled(ch.isLoggingEnabled()),
      channel(&ch),
      presetManager(ch.presetManager()),
      channelManager(ch.channelManager()),
      cropPresetManager(ch.cropManager())
{
}

// The details of a preset, a crop preset, a background or an upscale count only while that feature
// is on: two copies with the preset off are equal even if their preset names differ. The channel
// and manager pointers are left out, so copies taken from two channels can be equal.
bool CommonChannelSettings::operator==(const CommonChannelSettings& o) const
{
    if (name != o.name || description != o.description || autoStart != o.autoStart || usePreset != o.usePreset)
        return false;
    // Looking at one side's switch is enough, since the line above has already returned if the two
    // differ.
    if (usePreset && (presetGroup != o.presetGroup || presetName != o.presetName))
        return false;
    if (outputDirectory != o.outputDirectory || rejectedDirectory != o.rejectedDirectory
        || preserveOriginalFiles != o.preserveOriginalFiles || originalFilesDirectory != o.originalFilesDirectory
        || outputFormat != o.outputFormat || outputColorSpace != o.outputColorSpace || jpegQuality != o.jpegQuality
        || contentRejection != o.contentRejection || acceptedFileTypes != o.acceptedFileTypes || useCropPreset != o.useCropPreset)
        return false;
    if (useCropPreset && cropPresetName != o.cropPresetName)
        return false;
    if (resizeMode != o.resizeMode || resizeValue != o.resizeValue || removeBackground != o.removeBackground)
        return false;
    // Only the start of the image data is compared. Two images that agree there are still told
    // apart if the key, file name or upload time differs.
    if (removeBackground
        && (bgColor != o.bgColor || bgFileKey != o.bgFileKey || bgFileName != o.bgFileName
            || bgFileBase64.left(kBgBase64Compared) != o.bgFileBase64.left(kBgBase64Compared)
            || bgFileUploadTimestamp != o.bgFileUploadTimestamp))
        return false;
    if (removeGlassesGlare != o.removeGlassesGlare || detectGlassesGlare != o.detectGlassesGlare
        || saveDetectedGlassesGlare != o.saveDetectedGlassesGlare || detectedGlassesGlareDirectory != o.detectedGlassesGlareDirectory
        || saveRemovedGlassesGlare != o.saveRemovedGlassesGlare || removedGlassesGlareDirectory != o.removedGlassesGlareDirectory
        || cloudApiKey != o.cloudApiKey || aiUpscaleEnabled != o.aiUpscaleEnabled)
        return false;
    if (aiUpscaleEnabled && (aiUpscaleModel != o.aiUpscaleModel || aiUpscaleMethod != o.aiUpscaleMethod || aiUpscaleValue != o.aiUpscaleValue))
        return false;
    return logLevel == o.logLevel && loggingEnabled == o.loggingEnabled;
}

// ---- hot folder -------------------------------------------------------------------------------

WatchChannelConfiguration::WatchChannelConfiguration(const WatchChannel& channel)
    : common(channel),
      watchedDirectory(channel.watchedDirectory()),
      monitoringMode(channel.monitoringMode()),
      startTriggerFileName(channel.startTriggerFileName()),
      stopTriggerFileName(channel.stopTriggerFileName())
{
}

// The trigger file names count in every monitoring mode, so changing one is a difference even
// while trigger files are not in use.
bool WatchChannelConfiguration::operator==(const WatchChannelConfiguration& o) const
{
    return common == o.common && watchedDirectory == o.watchedDirectory && monitoringMode == o.monitoringMode
        && startTriggerFileName == o.startTriggerFileName && stopTriggerFileName == o.stopTriggerFileName;
}

QStringList WatchChannelConfiguration::requiredFolders() const
{
    // These three must stay first and in this number: createFolders makes them itself and skips
    // them with mid(3).
    QStringList folders{watchedDirectory, common.outputDirectory, common.rejectedDirectory};
    if (common.preserveOriginalFiles)
        folders << common.originalFilesDirectory;
    return folders + glareFolders(common);
}

bool WatchChannelConfiguration::foldersSelected() const
{
    const QStringList folders = requiredFolders();
    return std::none_of(folders.cbegin(), folders.cend(), [](const QString& f) { return f.isEmpty(); });
}

bool WatchChannelConfiguration::foldersExist() const
{
    const QStringList folders = requiredFolders();
    // False for an empty path and for a path that names a file.
    return std::all_of(folders.cbegin(), folders.cend(), [](const QString& f) { return QFileInfo(f).isDir(); });
}

bool WatchChannelConfiguration::createFolders() const
{
    // The three main folders are made in turn and the first failure ends the work, leaving those
    // already made on disk.
    for (const QString& folder : {watchedDirectory, common.outputDirectory, common.rejectedDirectory}) {
        if (folder.isEmpty() || !QDir().mkpath(folder))
            return false;
    }
    // The optional folders are all tried, even when one fails. If none is needed, mid(3) gives an
    // empty list and the result is true.
    return mkpathAll(requiredFolders().mid(3));
}

bool WatchChannelConfiguration::isCoherent(QStringList* errors) const
{
    // The only failure here that adds no message, so a caller can get false with an empty list.
    if (!common.presetManager)
        return false;
    bool ok = true;
    for (const QString& folder : {common.outputDirectory, common.originalFilesDirectory, common.rejectedDirectory}) {
        if (FileUtils::directoryContains(watchedDirectory, folder)) {
            add(errors, trWatch("Watched directory '%1' must not contain the output, original files or rejected directories.")
                            .arg(watchedDirectory));
            ok = false;
            // One message is enough, as it names the watched folder and not the folder found
            // inside it.
            break;
        }
    }
    // sharedRules stands left of "&& ok" so that it runs, and adds its messages, even after the
    // folder check has failed.
    ok = sharedRules(common, foldersSelected(), foldersExist(),
                     trWatch("Downsize value must be between 32 and 10000 when using pixel dimensions."), errors)
        && ok;
    // One of the two names is enough; it is only both being empty that fails, and only in this
    // mode.
    if (monitoringMode == WatchChannel::MonitoringMode::TriggerFile && startTriggerFileName.isEmpty() && stopTriggerFileName.isEmpty()) {
        add(errors, trWatch("At least one of the start or stop trigger file names must be set when using trigger files monitoring mode."));
        ok = false;
    }
    return ok;
}

// Adds to isCoherent what depends on the other channels, so the answer can change when another
// channel does, with this one untouched.
bool WatchChannelConfiguration::isValid(QStringList* errors) const
{
    if (!common.channelManager)
        return false;
    bool ok = isCoherent(errors);
    for (Channel* other : common.channelManager->channels()) {
        // Gives null for a target channel, which has no watched folder to compare. The test then
        // asks whether the other channel's folder holds this one, not the reverse.
        auto* watch = qobject_cast<WatchChannel*>(other);
        if (watch && other != common.channel && FileUtils::directoryContains(watch->watchedDirectory(), watchedDirectory)) {
            add(errors, trWatch("The watched directory '%1' is contained in another channel's watched directory.").arg(watchedDirectory));
            ok = false;
            break;
        }
    }
    if (common.channelManager->graph()->isCyclicFor(watchedDirectory)) {
        add(errors, trWatch("The watched directory '%1' is part of a cycle that will force an image to be corrected indefinitely.")
                        .arg(watchedDirectory));
        ok = false;
    }
    // The name check comes first in the expression so that a name clash is reported along with the
    // earlier errors.
    return nameIsUnique(common, trWatch("The channel name '%1' is already used by another channel."), errors) && ok;
}

// ---- target channel ---------------------------------------------------------------------------

MarkChannelConfiguration::MarkChannelConfiguration(const MarkChannel& channel)
    : common(channel), outputMode(channel.outputMode()), completionFileName(channel.completionFileName())
{
}

bool MarkChannelConfiguration::operator==(const MarkChannelConfiguration& o) const
{
    return common == o.common && outputMode == o.outputMode && completionFileName == o.completionFileName;
}

QStringList MarkChannelConfiguration::requiredFolders() const
{
    QStringList folders;
    // New files need somewhere to go, so both folders are required. In any other mode only the
    // folder for originals matters, and only if they are kept; with no glare folder either, the
    // list is empty and both folder checks below pass.
    if (outputMode == MarkChannel::OutputMode::NewFile)
        folders << common.outputDirectory << common.rejectedDirectory;
    else if (common.preserveOriginalFiles)
        folders << common.originalFilesDirectory;
    return folders + glareFolders(common);
}

bool MarkChannelConfiguration::isValidPath(const QString& path, bool check)
{
    // With check on, "corrected" passes without being on disk, while "corrected?" has an odd
    // character and, like an absolute path, must be an existing writable folder. With check off
    // any path that is not empty passes.
    static const QRegularExpression odd(QStringLiteral("[*?#%&{}@:;\"'`!$<>]"));
    if (path.isEmpty())
        return false;
    // A relative folder with a plain name is resolved against each batch's own folder and made
    // when a file goes there, so only its name can be judged now; every other path must be a
    // writable folder on disk.
    if (!check || (QDir::isRelativePath(path) && !odd.match(path).hasMatch()))
        return true;
    const QFileInfo info(path);
    return info.isDir() && info.isWritable();
}

bool MarkChannelConfiguration::foldersSelected() const
{
    const QStringList folders = requiredFolders();
    return std::none_of(folders.cbegin(), folders.cend(), [](const QString& f) { return f.isEmpty(); });
}

// True does not mean that every folder is on disk: a relative one with a plain name passes before
// it has been made.
bool MarkChannelConfiguration::foldersExist() const
{
    bool ok = true;
    for (const QString& folder : requiredFolders())
        ok = isValidPath(folder, true) && ok;
    return ok;
}

bool MarkChannelConfiguration::createFolders() const
{
    // The chain stops at the first of the two that is empty or cannot be made, but the further
    // folders below are tried all the same.
    bool ok = !common.outputDirectory.isEmpty() && QDir().mkpath(common.outputDirectory)
        && !common.rejectedDirectory.isEmpty() && QDir().mkpath(common.rejectedDirectory);
    QStringList further;
    if (common.preserveOriginalFiles)
        further << common.originalFilesDirectory;
    return mkpathAll(further + glareFolders(common)) && ok;
}

bool MarkChannelConfiguration::isCoherent(QStringList* errors) const
{
    if (!common.presetManager)
        return false;
    // The folder results come from this class, so the shared rules accept relative folders here
    // that a hot folder would have to find on disk.
    return sharedRules(common, foldersSelected(), foldersExist(),
                       trMark("Downsize value must be between 32 and 10000 when when using pixel dimensions."), errors);
}

bool MarkChannelConfiguration::isValid(QStringList* errors) const
{
    if (!common.channelManager)
        return false;
    // Kept in a variable so that the name is checked whatever the result, and both sets of
    // messages reach the caller.
    const bool ok = isCoherent(errors);
    return nameIsUnique(common, trMark("Channel name '%1' is already in use by another channel."), errors) && ok;
}
