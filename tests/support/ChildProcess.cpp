/*
 * Runs a helper program through QProcess with the test's environment plus
 * QT_QPA_PLATFORM=offscreen. It waits with a bound for the start and again for the end. How the
 * child ended and what it wrote are collected into a ChildProcessRun, which report() turns into a
 * failure message.
 */
#include "support/ChildProcess.h"

#include <QProcess>
#include <QProcessEnvironment>

namespace vorq::test {

std::string ChildProcessRun::report() const
{
    QString ending;
    // Checked in this order, so a child killed for hanging is reported as hung, not crashed.
    if (!started)
        ending = QStringLiteral("did not start");
    else if (hung)
        ending = QStringLiteral("hung and was killed");
    else if (crashed)
        ending = QStringLiteral("crashed");
    else
        ending = QStringLiteral("exited with code %1").arg(exitCode);
    return QStringLiteral("the child %1\n--- its standard output:\n%2--- its standard error:\n%3---")
        .arg(ending, standardOutput, standardError)
        .toStdString();
}

ChildProcessRun runChildProcess(const QString& program, const QStringList& arguments, int timeoutMs)
{
    ChildProcessRun run;
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(environment);
    child.start(program, arguments);
    run.started = child.waitForStarted(timeoutMs);
    if (!run.started) {
        // When the start fails, QProcess's error text stands in for the child's output, so
        // report() still says why.
        run.standardError = child.errorString();
        return run;
    }
    // Start and end each get timeoutMs, so a run can take nearly twice that. A hung child is
    // killed and then waited on without limit, so it is reaped before its output is read.
    if (!child.waitForFinished(timeoutMs)) {
        run.hung = true;
        child.kill();
        child.waitForFinished(-1);
    }
    // The kill would itself give CrashExit, so hung excludes crashed.
    run.crashed = !run.hung && child.exitStatus() == QProcess::CrashExit;
    run.exitCode = child.exitCode();
    run.standardOutput = QString::fromUtf8(child.readAllStandardOutput());
    run.standardError = QString::fromUtf8(child.readAllStandardError());
    return run;
}

} // namespace vorq::test
