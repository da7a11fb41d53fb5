#!/usr/bin/perl
# The poller of bench/whole-close.sh. Reads commands on stdin and answers each
# with the seconds from its signal to the state it waits for, or "timeout":
#   close LAUNCHER GUARD GROUP SCRATCH
#       SIGTERM to the launcher (the close it runs for Escape, SIGTERM and a
#       logout alike), until the launcher and its guard have exited (the
#       window goes with the launcher's display connection), no live process
#       of GROUP is left, port 8081 refuses and SCRATCH is gone
#   kill GROUP
#       SIGKILL to the whole group, until no live process of it is left and
#       port 8081 refuses: the floor
# The signal is sent from here, so no process is started while a figure is
# taken. Polls every 2 ms, for at most 20 s.
use strict;
use warnings;
use IO::Socket::INET;
use Time::HiRes qw(time sleep);
use Errno qw(ECONNREFUSED);

$| = 1;

sub port_refuses {
    my $s = IO::Socket::INET->new(PeerAddr => '127.0.0.1', PeerPort => 8081, Proto => 'tcp', Timeout => 1);
    if ($s) { close $s; return 0; }
    return $! == ECONNREFUSED;
}

# Gone or a zombie.
sub ended {
    my ($pid) = @_;
    open(my $f, '<', "/proc/$pid/stat") or return 1;
    my $stat = <$f>;
    close $f;
    return !defined $stat || $stat =~ /\)\s+[ZX]\s/;
}

# The live members of a group, from the process table.
sub members {
    my ($group) = @_;
    my @found;
    opendir(my $d, '/proc') or return ();
    for my $pid (grep { /^\d+$/ } readdir $d) {
        open(my $f, '<', "/proc/$pid/stat") or next;
        my $stat = <$f>;
        close $f;
        next unless defined $stat && $stat =~ /\)\s+(\S)\s+\d+\s+(\d+)/;
        push @found, $pid if $2 == $group && $1 ne 'Z' && $1 ne 'X';
    }
    return @found;
}

# The group is read before the signal and watched member by member, so the
# figure does not grow with the table; read again afterwards, a live member
# the list missed (one started meanwhile) answers "leftover".
while (my $command = <STDIN>) {
    chomp $command;
    my ($done, $t0, $group);
    if ($command =~ /^close (\d+) (\d+) (\d+) (\S+)$/) {
        my ($launcher, $guard, $scratch) = ($1, $2, $4);
        $group = $3;
        my @m = members($group);
        $done = sub { ended($launcher) && ended($guard) && !grep({ !ended($_) } @m) && port_refuses() && !-e $scratch };
        $t0 = time;
        kill 'TERM', $launcher;
    } elsif ($command =~ /^kill (\d+)$/) {
        $group = $1;
        my @m = members($group);
        $done = sub { !grep({ !ended($_) } @m) && port_refuses() };
        $t0 = time;
        kill 'KILL', -$group;
    } else {
        print "unknown\n";
        next;
    }
    my $answer = 'timeout';
    while (time - $t0 < 20) {
        if ($done->()) {
            $answer = sprintf '%.5f', time - $t0;
            last;
        }
        sleep 0.002;
    }
    $answer = 'leftover' if $answer ne 'timeout' && members($group);
    print "$answer\n";
}
