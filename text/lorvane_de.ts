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
        <translation>Vorlenta Merkanto</translation>
    </message>
    <message>
        <source>Programm Title</source>
        <translation>Merkanto</translation>
    </message>
    <message>
        <source>startapache</source>
        <translation>&quot;E:\portable_apache\apache22\bin\httpd.exe&quot; -w -f &quot;E:\portable_apache\apache22\conf\httpd.conf&quot; -d &quot;E:\portable_apache\apache22\.&quot; -E &quot;%TEMP%\error.log&quot; -c &quot;LogLevel debug&quot; -C &quot;LogLevel debug&quot; -c &quot;ErrorLog '%TEMP%\error.log'&quot; -C &quot;PidFile '%TEMP%\apache.pid'&quot; -c &quot;PidFile '%TEMP%\apache.pid'&quot; -C &quot;DocumentRoot 'E:\portable_apache\apache22\htdocs'&quot; -C &quot;LoadModule php5_module 'E:\portable_apache\php5\php5apache2_2.dll'&quot; -C &quot;AddType application/x-httpd-php .php&quot; -C &quot;PHPIniDir '%TEMP%'&quot;</translation>
    </message>
    <message>
        <source>startfirefox</source>
        <translation>vizizod20\FirefoxPortable.exe</translation>
    </message>
    <message>
        <source>php5-ini-template</source>
        <translation>php5/php.nin</translation>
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

Bitte beenden Sie das Programm durch einen Klick auf &quot;Abbrechen&quot;.</translation>
    </message>
    <message>
        <source>Die Umgebungsvariable %TEMP% ist nicht gesetzt.</source>
        <translation>Die Umgebungsvariable %TEMP% ist nicht gesetzt.

Bitte beenden Sie das Programm durch einen Klick auf &quot;Abbrechen&quot;.</translation>
    </message>
    <message>
        <source>Sie haben kein Schreibrecht auf das temporäre Verzeichnis &quot;</source>
        <translation>Sie haben kein Schreibrecht auf das temporäre Verzeichnis &quot;</translation>
    </message>
    <message>
        <source>&quot;.</source>
        <translation>&quot;.

Bitte beenden Sie das Programm durch einen Klick auf &quot;Abbrechen&quot;.</translation>
    </message>
    <message>
        <source>Beenden Sie das Programm erst, wenn Sie fertig geguckt haben.</source>
        <translation>Beenden Sie dieses Programm erst, wenn Sie mit der Arbeit in &quot;Merkanto&quot; fertig sind.</translation>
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
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Der Webserver hat sich unerwartet beendet.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Der mitgelieferte Browser konnte nicht gestartet werden.</source>
        <translation>&quot;Portable Firefox&quot; im Verzeichnis &quot;vizizod20&quot; konnte nicht gestartet werden.</translation>
    </message>
</context>
<context>
    <name>AboutProgramm</name>
    <message>
        <source>Programm Title</source>
        <translation>Merkanto</translation>
    </message>
</context>
<context>
    <name>FillCache</name>
    <message>
        <source>quendal\slurp.cfg</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
