<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>QObject</name>
    <message>
        <source>Usage</source>
        <translation>Anwendung</translation>
    </message>
    <message>
        <source>option</source>
        <translation>Option</translation>
    </message>
    <message>
        <source>this output</source>
        <translation>Diese Ausgabe</translation>
    </message>
</context>
<context>
    <name>LvWindow</name>
    <message>
        <source>Window Title</source>
        <translation>Lorvane Datenbanksuche</translation>
    </message>
    <message>
        <source>Programm Title</source>
        <translation>Datenbanksuche</translation>
    </message>
    <message>
        <source>startapache</source>
        <translation>&quot;/lib64/ld-linux-x86-64.so.2&quot; &quot;E:\portable_apache\runtime/lvrun&quot; &quot;E:\portable_apache\apache22/bin/httpd&quot; -D FOREGROUND -f apache22/conf/httpd.conf -d &quot;E:\portable_apache\.&quot; -E &quot;%TEMP%/error.log&quot; -c &quot;LogLevel debug&quot; -C &quot;LogLevel debug&quot; -c &quot;ErrorLog &quot;&quot;&quot;%TEMP%/error.log&quot;&quot;&quot;&quot; -C &quot;PidFile &quot;&quot;&quot;%TEMP%/apache.pid&quot;&quot;&quot;&quot; -c &quot;PidFile &quot;&quot;&quot;%TEMP%/apache.pid&quot;&quot;&quot;&quot; -C &quot;DefaultRuntimeDir &quot;&quot;&quot;%TEMP%&quot;&quot;&quot;&quot; -c &quot;PHPIniDir &quot;&quot;&quot;%TEMP%&quot;&quot;&quot;&quot;</translation>
    </message>
    <message>
        <source>startfirefox</source>
        <translation>/bin/sh browser/start-browser.sh http://127.0.0.1:8081/</translation>
    </message>
    <message>
        <source>php5-ini-template</source>
        <translation>php5/php.nin</translation>
    </message>
    <message>
        <source>port</source>
        <translation>8081</translation>
    </message>
    <message>
        <source>zqt-hrn-apache-vx0815</source>
        <translation>zqt-hrn-apache-vx0001</translation>
    </message>
    <message>
        <source>Been&amp;den</source>
        <translation>Been&amp;den</translation>
    </message>
    <message>
        <source>Über</source>
        <translation>Über</translation>
    </message>
    <message>
        <source>Mitgelieferten Browser starten</source>
        <translation>Datenbanksuche starten</translation>
    </message>
    <message>
        <source>Mitgelieferten Browser neu starten</source>
        <translation>Datenbanksuche neu starten</translation>
    </message>
    <message>
        <source>Es fehlen wichtige Dateien.</source>
        <translation>Es fehlen wichtige Dateien.

Bitte beenden Sie das Programm durch einen Klick auf „Beenden“.</translation>
    </message>
    <message>
        <source>Die Umgebungsvariable %TEMP% ist nicht gesetzt.</source>
        <translation>Die Umgebungsvariable %TEMP% ist nicht gesetzt.

Bitte beenden Sie das Programm durch einen Klick auf „Beenden“.</translation>
    </message>
    <message>
        <source>Sie haben kein Schreibrecht auf das temporäre Verzeichnis &quot;</source>
        <translation>Sie haben kein Schreibrecht auf das temporäre Verzeichnis „</translation>
    </message>
    <message>
        <source>&quot;.</source>
        <translation>“.

Bitte beenden Sie das Programm durch einen Klick auf „Beenden“.</translation>
    </message>
    <message>
        <source>Beenden Sie das Programm erst, wenn Sie fertig geguckt haben.</source>
        <translation>Beenden Sie dieses Programm erst, wenn Sie mit der Arbeit in der „Datenbanksuche“ fertig sind.</translation>
    </message>
    <message>
        <source>Kann das aktuelle Directory nicht feststellen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Es fehlt die Environmentvariable %TEMP%.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Die Vorlagedatei php.nin ist leer.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Es fehlt die Vorlagedatei php.nin.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Der Webserver konnte nicht gestartet werden.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Der Webserver konnte nicht beendet werden. Bitte öffnen Sie den Taskmanager, wechseln Sie dort in den Reiter &quot;Prozesse&quot; und beenden Sie dort alle Prozesse mit dem Namen &quot;httpd.exe&quot;</source>
        <translation>Der Webserver konnte nicht beendet werden. Bitte öffnen Sie die Systemüberwachung und beenden Sie dort alle Prozesse, deren Befehlszeile „apache22/bin/httpd“ enthält.</translation>
    </message>
    <message>
        <source>Der Webserver hat sich unerwartet beendet.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Der mitgelieferte Browser konnte nicht gestartet werden.</source>
        <translation>Der Browser konnte nicht gestartet werden. Bitte prüfen Sie, ob auf diesem Rechner ein Webbrowser eingerichtet ist.</translation>
    </message>
    <message>
        <source>Der Port %1 wird bereits von einem anderen Programm verwendet. Bitte beenden Sie dieses Programm und starten Sie dieses dann erneut.</source>
        <translation>Der Port %1 wird bereits von einem anderen Programm verwendet. Bitte beenden Sie jenes Programm und starten Sie die Datenbanksuche dann erneut.</translation>
    </message>
    <message>
        <source>Der Pfad &quot;%1&quot; enthält ein Hochkomma (&apos;), das der Webserver nicht verarbeiten kann. Bitte verwenden Sie ein Verzeichnis ohne Hochkomma.</source>
        <translation>Der Pfad „%1“ enthält ein Hochkomma (&apos;), das der Webserver nicht verarbeiten kann. Bitte verwenden Sie ein Verzeichnis ohne Hochkomma.</translation>
    </message>
    <message>
        <source>Das Programm läuft bereits. Bitte verwenden Sie das schon geöffnete Fenster.</source>
        <translation>Das Programm läuft bereits. Bitte verwenden Sie das schon geöffnete Fenster.</translation>
    </message>
    <message>
        <source>Das Programm wird auf diesem Rechner bereits von einem anderen Benutzer verwendet: das temporäre Arbeitsverzeichnis gehört ihm. Bitte warten Sie, bis er es beendet hat, oder setzen Sie die Umgebungsvariable TEMP auf ein eigenes Verzeichnis.</source>
        <translation>Die Datenbanksuche wird auf diesem Rechner bereits von einem anderen Benutzer verwendet: das temporäre Arbeitsverzeichnis gehört ihm. Bitte warten Sie, bis er sie beendet hat, oder setzen Sie die Umgebungsvariable TEMP auf ein eigenes Verzeichnis.</translation>
    </message>
    <message>
        <source>Das temporäre Verzeichnis &quot;%1&quot; ist voll oder nicht beschreibbar: die Datei php.ini kann dort nicht geschrieben werden. Bitte schaffen Sie dort Platz oder setzen Sie die Umgebungsvariable TEMP auf ein anderes Verzeichnis.</source>
        <translation>Das temporäre Verzeichnis „%1“ ist voll oder nicht beschreibbar: die Datei php.ini kann dort nicht geschrieben werden. Bitte schaffen Sie dort Platz oder setzen Sie die Umgebungsvariable TEMP auf ein anderes Verzeichnis.</translation>
    </message>
    <message>
        <source>Der Pfad &quot;%1&quot; enthält ein Anführungszeichen (&quot;) oder die Zeichenfolge ${, die PHP und der Webserver in ihrer Konfiguration anders verstehen. Bitte verwenden Sie ein Verzeichnis ohne diese Zeichen.</source>
        <translation>Der Pfad „%1“ enthält ein doppeltes Anführungszeichen oder die Zeichenfolge ${, die PHP und der Webserver in ihrer Konfiguration anders verstehen. Bitte verwenden Sie ein Verzeichnis ohne diese Zeichen.</translation>
    </message>
</context>
<context>
    <name>AboutProgramm</name>
    <message>
        <source>Programm Title</source>
        <translation>Datenbanksuche</translation>
    </message>
</context>
<context>
    <name>FillCache</name>
    <message>
        <source>quendal\slurp.cfg</source>
        <translation>quendal/slurp.cfg</translation>
    </message>
</context>
</TS>
