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
# taken. The processes are waited for through their pidfds, so an exit is
# seen when it happens, not at the next look; port and directory are then
# looked at every 0.1 ms. At most 20 s.
use strict;
use warnings;
use IO::Socket::INET;
use Time::HiRes qw(time sleep);
use Errno qw(ECONNREFUSED ESRCH);
use POSIX ();

$| = 1;

# pidfd_open has the same number on every architecture.
use constant SYS_pidfd_open => 434;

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

# pidfds of the processes, taken before the signal; a process that has no
# pidfd any more has ended already. undef when pidfds cannot be had.
sub pidfds {
    my @fds;
    for my $pid (@_) {
        my $fd = syscall(SYS_pidfd_open, $pid + 0, 0);
        if ($fd < 0) {
            next if $! == ESRCH;
            POSIX::close($_) for @fds;
            return undef;
        }
        push @fds, $fd;
    }
    return \@fds;
}

# Waits until every pidfd is readable (its process has exited), or until
# the deadline; true when all are.
sub exited {
    my ($fds, $deadline) = @_;
    my %open = map { $_ => 1 } @$fds;
    while (%open) {
        my $left = $deadline - time;
        return 0 if $left <= 0;
        my $in = '';
        vec($in, $_, 1) = 1 for keys %open;
        my $n = select(my $out = $in, undef, undef, $left);
        next if $n <= 0;
        for my $fd (keys %open) {
            delete $open{$fd} if vec($out, $fd, 1);
        }
    }
    return 1;
}

# The group is read before the signal and watched member by member, so the
# figure does not grow with the table; read again afterwards, a live member
# the list missed (one started meanwhile) answers "leftover".
while (my $command = <STDIN>) {
    chomp $command;
    my ($t0, $group, @watched, $rest);
    my $pause = 0.0001;
    if ($command =~ /^close (\d+) (\d+) (\d+) (\S+)$/) {
        my ($launcher, $guard, $scratch) = ($1, $2, $4);
        $group = $3;
        @watched = ($launcher, $guard, members($group));
        $rest = sub { port_refuses() && !-e $scratch };
        my $fds = pidfds(@watched);
        $t0 = time;
        kill 'TERM', $launcher;
        @watched = () if $fds && exited($fds, $t0 + 20);
        POSIX::close($_) for @{$fds // []};
    } elsif ($command =~ /^kill (\d+)$/) {
        $group = $1;
        @watched = members($group);
        $rest = sub { port_refuses() };
        my $fds = pidfds(@watched);
        $t0 = time;
        kill 'KILL', -$group;
        @watched = () if $fds && exited($fds, $t0 + 20);
        POSIX::close($_) for @{$fds // []};
    } else {
        print "unknown\n";
        next;
    }
    # Without pidfds (or past the deadline) by looking, every 2 ms.
    $pause = 0.002 if @watched;
    my $answer = 'timeout';
    while (time - $t0 < 20) {
        if (!grep({ !ended($_) } @watched) && $rest->()) {
            $answer = sprintf '%.5f', time - $t0;
            last;
        }
        sleep $pause;
    }
    $answer = 'leftover' if $answer ne 'timeout' && members($group);
    print "$answer\n";
}
