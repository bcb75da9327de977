/*
 * Decides whether a model container may be loaded by fingerprinting it, looking for a remembered
 * verdict and, on a miss, running the checker as a child process and turning its exit into a
 * verdict. The verdict file is the state shared between processes. Its lock is taken before the
 * file is read and held until checkUserContainer returns, because a write replaces the whole file
 * from the lines read earlier. Outcomes that do not depend on the container, such as a checker
 * that cannot start, are returned but not stored.
 */
#include "containercheck/ContainerCheck.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSaveFile>
#include <QStringList>
#include <QTextStream>
#include <QtDebug>

#include <memory>

namespace lmvai {

namespace {

// These must equal the exit codes of lmvai-check-container; any other code ends in the default
// branch of runChecker.
constexpr int kCheckerLoads = 0;
constexpr int kCheckerDoesNotLoad = 3;
constexpr int kCheckerAboveItsBounds = 4;
// Verdicts kept in the cache file; the oldest go first.
constexpr int kMaxVerdicts = 512;
// The rules the verdicts were reached by, the first word of every line: a checker with other
// bounds or a network check with other rules checks every container again rather than take a
// verdict it would not give. Raised whenever those change.
constexpr char kVerdictRules[] = "rules-2";

struct Identity {
  qint64 size = -1;
  qint64 modified = 0;   // milliseconds since the epoch
  QByteArray hash;       // SHA-256, hex
  bool valid() const { return size >= 0 && !hash.isEmpty(); }
  // None of the four words contains a space, which lets Cache::find match a line by this key plus
  // one space.
  QString key() const
  {
    return QStringLiteral("%1 %2 %3 %4")
        .arg(QLatin1String(kVerdictRules))
        .arg(size)
        .arg(modified)
        .arg(QString::fromLatin1(hash));
  }
};

// Reads the whole file for its hash on each call, also when the verdict is then found in the
// cache.
Identity identify(const QString& path)
{
  Identity id;
  const QFileInfo info(path);
  QFile file(path);
  if (!info.isFile() || !file.open(QIODevice::ReadOnly))
    return id;
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!hash.addData(&file))
    return id;
  // Filled in only once hashing has succeeded, so a file that fails halfway keeps size -1 and
  // stays invalid.
  id.size = info.size();
  id.modified = info.lastModified().toMSecsSinceEpoch();
  id.hash = hash.result().toHex();
  return id;
}

QString verdictWord(ContainerVerdict v)
{
  switch (v) {
  case ContainerVerdict::Loads:
    return QStringLiteral("loads");
  case ContainerVerdict::DoesNotLoad:
    return QStringLiteral("does-not-load");
  case ContainerVerdict::Refused:
    break;
  }
  return QStringLiteral("refused");
}

// One line per container: rules, size, time, hash, verdict word, reason.
struct Cache {
  QStringList lines;

  // A file that is missing or cannot be opened leaves no lines, which amounts to no verdict known.
  void read(const QString& path)
  {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
      return;
    QTextStream in(&file);
    while (!in.atEnd()) {
      const QString line = in.readLine();
      if (!line.isEmpty())
        lines.append(line);
    }
  }

  bool find(const Identity& id, ContainerCheckResult* result) const
  {
    const QString prefix = id.key() + QLatin1Char(' ');
    for (const QString& line : lines) {
      if (!line.startsWith(prefix))
        continue;
      const QString rest = line.mid(prefix.size());
      const QString word = rest.section(QLatin1Char(' '), 0, 0);
      result->fromCache = true;
      // Everything after the verdict word, spaces included: "refused loading it did not finish
      // within 60 s" splits into "refused" and the remaining text.
      result->reason = rest.section(QLatin1Char(' '), 1);
      if (word == QLatin1String("loads"))
        result->verdict = ContainerVerdict::Loads;
      else if (word == QLatin1String("does-not-load"))
        result->verdict = ContainerVerdict::DoesNotLoad;
      else
        result->verdict = ContainerVerdict::Refused;
      return true;
    }
    return false;
  }

  bool write(const QString& path, const Identity& id, const ContainerCheckResult& result)
  {
    // A line break in the reason would split the record in two, so it becomes a space.
    lines.append(id.key() + QLatin1Char(' ') + verdictWord(result.verdict) + QLatin1Char(' ')
                 + QString(result.reason).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    while (lines.size() > kMaxVerdicts)
      lines.removeFirst();
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile replaces the target only on commit, so a process reading without the lock finds
    // either the old file or the new one, not a half-written one.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
      return false;
    QTextStream out(&file);
    for (const QString& line : lines)
      out << line << '\n';
    // The stream has its own buffer, which must reach the file before commit.
    out.flush();
    return file.commit();
  }
};

// Without a QCoreApplication instance the directory comes from the resolved /proc/self/exe with
// its last part removed: /opt/bin/server gives /opt/bin.
QString defaultChecker()
{
  const QString dir = QCoreApplication::instance()
                          ? QCoreApplication::applicationDirPath()
                          : QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2);
  return dir + QStringLiteral("/lmvai-check-container");
}

// Runs the checker; *remember is false for outcomes that say nothing about the container.
ContainerCheckResult runChecker(const QString& path, const ContainerCheckSettings& settings,
                                bool* remember)
{
  // Starts out as Refused, so each path that sets no verdict refuses the container.
  ContainerCheckResult result;
  *remember = false;
  const QString program = settings.checkerProgram.isEmpty() ? defaultChecker() : settings.checkerProgram;
  QProcess checker;
  // Standard output carries the verdict's line; what the importer says goes to our log as it is.
  checker.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // The importer's complaints about a network it cannot read say nothing the verdict does not.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("OPENCV_LOG_LEVEL"), QStringLiteral("SILENT"));
  checker.setProcessEnvironment(environment);
  QStringList arguments{path, QStringLiteral("--memory-mb"), QString::number(settings.memoryLimitMb)};
  // Left out when 0, so that the checker applies its own bound for the model's kind.
  if (settings.cpuSeconds > 0)
    arguments << QStringLiteral("--cpu-seconds") << QString::number(settings.cpuSeconds);
  if (settings.growthMb > 0)
    arguments << QStringLiteral("--growth-mb") << QString::number(settings.growthMb);
  checker.start(program, arguments);
  if (!checker.waitForStarted(10000)) {
    result.reason = QStringLiteral("the model checker %1 could not be started").arg(program);
    return result;
  }
  if (!checker.waitForFinished(settings.timeoutMs)) {
    checker.kill();
    // Waits for the killed child to end before the QProcess object is destroyed.
    checker.waitForFinished(5000);
    result.reason = QStringLiteral("loading it did not finish within %1 s").arg(settings.timeoutMs / 1000.0);
    *remember = true;
    return result;
  }
  // Tested before the switch, whose exit codes have a meaning only after a normal exit.
  if (checker.exitStatus() == QProcess::CrashExit) {
    result.reason = QStringLiteral("loading it crashed the model checker (signal %1)").arg(checker.exitCode());
    *remember = true;
    return result;
  }
  switch (checker.exitCode()) {
  case kCheckerLoads:
    result.verdict = ContainerVerdict::Loads;
    *remember = true;
    break;
  case kCheckerDoesNotLoad:
    result.verdict = ContainerVerdict::DoesNotLoad;
    *remember = true;
    break;
  case kCheckerAboveItsBounds: {
    // The checker prints its reason last, so earlier output of the library is passed over; 400
    // bytes cap what enters the log and the cache.
    const QList<QByteArray> lines = checker.readAllStandardOutput().trimmed().split('\n');
    result.reason = QString::fromUtf8(lines.last().left(400)).trimmed();
    if (result.reason.isEmpty())
      result.reason = QStringLiteral("loading and running it costs more than a model may");
    *remember = true;
    break;
  }
  // Includes code 2, by which the checker says that it could not run; the verdict stays Refused
  // and the next call tries again.
  default:
    result.reason = QStringLiteral("the model checker failed with exit code %1").arg(checker.exitCode());
    break;
  }
  return result;
}

} // namespace

ContainerCheckResult checkUserContainer(const QString& containerPath,
                                        const ContainerCheckSettings& settings)
{
  const auto log = [&settings](const QString& line) {
    if (settings.log)
      settings.log(line);
    else
      qWarning().noquote() << line;
  };
  // Remembered refusals pass through here too, so a refused container is logged at each call and
  // not just when it was checked.
  const auto refused = [&](const ContainerCheckResult& r) {
    if (r.verdict == ContainerVerdict::Refused)
      log(QStringLiteral("Model container \"%1\" skipped: %2").arg(containerPath, r.reason));
    return r;
  };

  const Identity id = identify(containerPath);
  // A file that cannot be read has no key to remember it by; it is reported as not loading,
  // without a log line.
  if (!id.valid()) {
    ContainerCheckResult unreadable;
    unreadable.verdict = ContainerVerdict::DoesNotLoad;
    return unreadable;
  }

  // One process checks a container at a time; the others wait for its verdict.
  std::unique_ptr<QLockFile> lock;
  Cache cache;
  if (!settings.verdictCache.isEmpty()) {
    QDir().mkpath(QFileInfo(settings.verdictCache).absolutePath());
    lock = std::make_unique<QLockFile>(settings.verdictCache + QStringLiteral(".lock"));
    // Longer than a check may take, so a running check's lock does not look abandoned: with the
    // default timeout it goes stale after 120 s, while others wait up to 90 s for it.
    lock->setStaleLockTime(settings.timeoutMs + 60000);
    if (!lock->tryLock(settings.timeoutMs + 30000))
      lock.reset();   // checked without the cache rather than not at all
    // Read after the wait for the lock, so a verdict that another process has just stored is found
    // here.
    cache.read(settings.verdictCache);
    ContainerCheckResult known;
    if (cache.find(id, &known))
      return refused(known);
  }

  bool remember = false;
  const ContainerCheckResult result = runChecker(containerPath, settings, &remember);
  // Without the lock nothing is written: the lines read earlier may be out of date, and saving
  // them would drop verdicts stored since. A failed write only means that the container is checked
  // again next time.
  if (remember && lock)
    cache.write(settings.verdictCache, id, result);
  return refused(result);
}

} // namespace lmvai
