#!/bin/bash
# The online tests' network lab: two players and a server on one public
# segment (the "internet", a bridge in namespace np-sw), each player either
# on it directly or behind a home router of its own that does NAT.
#
#   server   np-srv  10.77.0.10 on the public segment (site, relay, TURN)
#   player a np-a    10.77.0.1 with NAT kind none; else behind router np-ra,
#                    whose public address is 10.77.0.1 and whose home
#                    network is 10.77.1.0/24 (np-a at 10.77.1.2)
#   player b np-b    10.77.0.2, or behind np-rb (10.77.2.0/24, np-b at 10.77.2.2)
#
# NAT kinds: none (the player is on the public segment), cone (nftables
# masquerade, which keeps the source port: one mapping for every
# destination, replies let in only from where a packet went) and symmetric
# (masquerade fully-random: a new port for each destination). A router lets
# in from its public side only what belongs to a connection its home network
# began (input and forward: established and related accepted, the rest
# dropped), as home routers do. Each player has a default route (through its
# router, or toward the server, which forwards nothing): WebRTC gathers no
# candidate without one.
#
# Each player's link to the public segment (the player's, or its router's)
# goes through a VDE hub and wirefilter that delay both directions: with
# DELAY_MS d a packet from player to player takes 2d one way, from player
# to server d. The server's link has no delay. Loss and cuts are nftables
# rules on the public bridge. IPv6 is off in the lab. Needs root (netns,
# tap, bridge, nft); Debian packages: iproute2 vde-switch vde-wirefilter
# nftables iputils-ping.
#
#   netlab.sh up [DELAY_MS [JITTER_MS [NAT_A [NAT_B]]]]   # takes down a lab left before
#   netlab.sh loss PERCENT   # the public bridge drops PERCENT of the UDP and ICMP frames
#                            # between any two of its hosts at random (1-(1-P)^2 for a round trip)
#   netlab.sh cut on|off     # drops every frame between the two players, or stops
#   netlab.sh move a|b ADDRESS  # the player (on the public segment, no NAT) takes ADDRESS
#                            # on it in place of its own, as a player on a new network would
#   netlab.sh where          # the lab's addresses as NAME=VALUE lines
#   netlab.sh check [TOOL]...  # says why the lab cannot be made here (status 1), or nothing
#   netlab.sh down           # ends every process in the lab's namespaces too
#
# Run a program on a host:  ip netns exec np-a PROGRAM ...
# The names are fixed: one lab at a time (the tests' resource lock "netbed").
set -euo pipefail

NS_SW=np-sw
NS_SRV=np-srv
PLAYERS=(a b)
SERVER=10.77.0.10
PUBLIC_NET=10.77.0.0/16   # every address of the lab: what a TURN server must allow
RUN=${TMPDIR:-/tmp}/korvastrum-netlab
TOOLS=(ip nft vde_switch wirefilter ping)

public_addr() { [ "$1" = a ] && echo 10.77.0.1 || echo 10.77.0.2; }
home_net() { [ "$1" = a ] && echo 10.77.1 || echo 10.77.2; }
sw() { ip netns exec "$NS_SW" "$@"; }
die() { echo "netlab: $*" >&2; exit 1; }

# A new namespace with its loopback up and IPv6 off: no address to wait for
# while it settles, and nothing for a browser to see change under it.
new_ns() {
    ip netns add "$1"
    ip netns exec "$1" sysctl -q -w net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
    ip netns exec "$1" ip link set lo up
}

# The namespace on the public segment for player $1: its router's, or its own.
public_ns() { [ "$2" = none ] && echo "np-$1" || echo "np-r$1"; }

# Links namespace $1 (as eth0, address $2/24) to the public bridge through
# switch port v$3, delayed by $4 +- $5 ms when either is not 0.
attach() {
    local ns=$1 address=$2 port=v$3 delay=$4 jitter=$5
    ip link add "$port" netns "$NS_SW" type veth peer name eth0 netns "$ns"
    ip netns exec "$ns" ip addr add "$address/24" dev eth0
    ip netns exec "$ns" ip link set eth0 up
    sw ip link set "$port" up
    if [ "$delay" = 0 ] && [ "$jitter" = 0 ]; then
        sw ip link set "$port" master brnet
        return
    fi
    # v$h -> br$h -> tap ta$h -> vde hub -> wirefilter -> tap tb$h -> brnet
    local h=$3
    sw ip link add "br$h" type bridge
    sw ip link set "br$h" up
    sw ip link set "$port" master "br$h"
    sw ip tuntap add dev "ta$h" mode tap
    sw ip tuntap add dev "tb$h" mode tap
    sw ip link set "ta$h" master "br$h"
    sw ip link set "tb$h" master brnet
    sw ip link set "ta$h" up
    sw ip link set "tb$h" up
    rm -rf "$RUN/vde$h"
    sw vde_switch --daemon --hub --tap "ta$h" --sock "$RUN/vde$h" \
        --pidfile "$RUN/vde$h.pid" </dev/null >"$RUN/vde$h.log" 2>&1
    for _ in $(seq 50); do [ -S "$RUN/vde$h/ctl" ] && break; sleep 0.1; done
    [ -S "$RUN/vde$h/ctl" ] || die "vde_switch for player $h did not start: $(cat "$RUN/vde$h.log")"
    local wire_delay=$delay
    [ "$jitter" != 0 ] && wire_delay="$delay+$jitter"
    # Never through dpipe, which damages packets.
    sw setsid -f sh -c "echo \$\$ > '$RUN/wf$h.pid'; sleep infinity | exec wirefilter -v '$RUN/vde$h:tap://tb$h' -d '$wire_delay'" \
        </dev/null >"$RUN/wf$h.log" 2>&1
}

# Router np-r$1 of NAT kind $2 between the public segment and player $1's
# home network.
router() {
    local h=$1 kind=$2 ns=np-r$1 net
    net=$(home_net "$h")
    ip link add lan0 netns "$ns" type veth peer name eth0 netns "np-$h"
    ip netns exec "$ns" ip addr add "$net.1/24" dev lan0
    ip netns exec "$ns" ip link set lan0 up
    ip netns exec "np-$h" ip addr add "$net.2/24" dev eth0
    ip netns exec "np-$h" ip link set eth0 up
    ip netns exec "np-$h" ip route add default via "$net.1"
    ip netns exec "$ns" sysctl -q -w net.ipv4.ip_forward=1
    local masquerade=masquerade
    [ "$kind" = symmetric ] && masquerade="masquerade fully-random"
    ip netns exec "$ns" nft -f - <<EOF
table ip home_nat {
    chain postrouting {
        type nat hook postrouting priority srcnat; policy accept;
        oifname "eth0" $masquerade
    }
}
table inet home_guard {
    chain input {
        type filter hook input priority filter; policy accept;
        iifname "eth0" ct state established,related accept
        iifname "eth0" drop
    }
    chain forward {
        type filter hook forward priority filter; policy accept;
        iifname "eth0" ct state established,related accept
        iifname "eth0" drop
    }
}
EOF
}

up() {
    local delay=${1:-0} jitter=${2:-0} kinds=("${3:-none}" "${4:-none}")
    [[ "$delay" =~ ^[0-9]+$ && "$jitter" =~ ^[0-9]+$ ]] || die "delay and jitter are whole milliseconds: '$delay' '$jitter'"
    for kind in "${kinds[@]}"; do
        case "$kind" in none|cone|symmetric) ;; *) die "no NAT kind '$kind' (none, cone, symmetric)" ;; esac
    done
    down
    # Whatever fails from here on takes the lab down again.
    trap 'status=$?; [ $status -eq 0 ] || down; exit $status' EXIT
    mkdir -p "$RUN"
    new_ns "$NS_SW"
    sw ip link add brnet type bridge
    sw ip link set brnet up
    new_ns "$NS_SRV"
    attach "$NS_SRV" "$SERVER" s 0 0
    local i h
    for i in 0 1; do
        h=${PLAYERS[$i]}
        new_ns "np-$h"
        if [ "${kinds[$i]}" = none ]; then
            attach "np-$h" "$(public_addr "$h")" "$h" "$delay" "$jitter"
            ip netns exec "np-$h" ip route add default via "$SERVER"
        else
            new_ns "np-r$h"
            attach "np-r$h" "$(public_addr "$h")" "$h" "$delay" "$jitter"
            router "$h" "${kinds[$i]}"
        fi
    done
    # Static neighbours on the public segment: no ARP through the delayed paths.
    local spots=("$NS_SRV $SERVER" "$(public_ns a "${kinds[0]}") $(public_addr a)"
                 "$(public_ns b "${kinds[1]}") $(public_addr b)")
    local one other
    for one in "${spots[@]}"; do
        for other in "${spots[@]}"; do
            [ "$one" = "$other" ] && continue
            set -- $one $other
            ip netns exec "$1" ip neigh replace "$4" dev eth0 nud permanent \
                lladdr "$(ip netns exec "$3" cat /sys/class/net/eth0/address)"
        done
    done
    # The taps come up once wirefilter holds them: wait for each player's
    # first answer from the server, and (without NAT) from the other player.
    local want=("np-a $SERVER" "np-b $SERVER")
    [ "${kinds[0]}" = none ] && [ "${kinds[1]}" = none ] && want+=("np-a $(public_addr b)")
    local pair answered
    for pair in "${want[@]}"; do
        set -- $pair
        answered=0
        for _ in $(seq 100); do
            ip netns exec "$1" ping -c1 -W1 "$2" >/dev/null 2>&1 && { answered=1; break; }
            sleep 0.1
        done
        [ "$answered" = 1 ] || die "no ping answer from $2 in $1 after setup"
    done
    trap - EXIT
}

# The switch ports of the public segment's hosts: without delay v*, with it
# the taps tb* (the per-player bridges are not counted, so each frame is
# judged once; 'meta ibrname' is not supported by this kernel, hence the
# port names).
PORTS='"va", "vb", "vs", "tba", "tbb"'
PLAYER_PORTS='"va", "vb", "tba", "tbb"'

loss() {
    local pct=${1:-0}
    [[ "$pct" =~ ^[0-9]+$ ]] && [ "$pct" -le 100 ] || die "loss is a whole percentage: '$pct'"
    sw nft delete table bridge netlab_loss 2>/dev/null || true
    [ "$pct" = 0 ] && return 0
    sw nft -f - <<EOF
table bridge netlab_loss {
    chain forward {
        type filter hook forward priority 0; policy accept;
        iifname { $PORTS } oifname { $PORTS } ether type ip meta l4proto { udp, icmp } numgen random mod 1000 < $((pct * 10)) drop
    }
}
EOF
}

cut() {
    sw nft delete table bridge netlab_cut 2>/dev/null || true
    case "${1:-}" in
        off) return 0 ;;
        on) ;;
        *) die "cut on|off" ;;
    esac
    sw nft -f - <<EOF
table bridge netlab_cut {
    chain forward {
        type filter hook forward priority -10; policy accept;
        iifname { $PLAYER_PORTS } oifname { $PLAYER_PORTS } drop
    }
}
EOF
}

move() {
    local h=${1:-} address=${2:-}
    [[ "$h" = a || "$h" = b ]] || die "move a|b ADDRESS"
    [[ "$address" =~ ^10\.77\.0\.[0-9]+$ ]] || die "move: an address on the public segment 10.77.0.0/24: '$address'"
    ip netns list | grep -q "^np-r$h\b" && die "move: player $h is behind a router"
    local ns=np-$h old mac other
    old=$(ip netns exec "$ns" ip -4 -o addr show dev eth0 | awk '{split($4, a, "/"); print a[1]; exit}')
    [ "$old" = "$address" ] && return 0
    # The new address first, so that taking the old one away leaves it (and
    # the default route through it) in place.
    ip netns exec "$ns" sysctl -qw net.ipv4.conf.eth0.promote_secondaries=1
    ip netns exec "$ns" ip addr add "$address/24" dev eth0
    ip netns exec "$ns" ip addr del "$old/24" dev eth0
    ip netns exec "$ns" ip route replace default via "$SERVER"
    mac=$(ip netns exec "$ns" cat /sys/class/net/eth0/address)
    for other in "$NS_SRV" np-a np-b; do
        [ "$other" = "$ns" ] && continue
        ip netns exec "$other" ip neigh replace "$address" dev eth0 nud permanent lladdr "$mac" 2>/dev/null || true
    done
}

where() {
    echo "SERVER=$SERVER"
    echo "A=$(public_addr a)"
    echo "B=$(public_addr b)"
    echo "A_HOME=$(home_net a).2"
    echo "B_HOME=$(home_net b).2"
    echo "PUBLIC_NET=$PUBLIC_NET"
}

check() {
    if [ "$(id -u)" -ne 0 ]; then echo "the network lab needs root"; return 1; fi
    local missing=() tool
    for tool in "${TOOLS[@]}" "$@"; do command -v "$tool" >/dev/null 2>&1 || missing+=("$tool"); done
    if [ ${#missing[@]} -gt 0 ]; then echo "not installed: ${missing[*]}"; return 1; fi
}

lab_namespaces() { ip netns list 2>/dev/null | awk '{print $1}' | grep -E '^np-(sw|srv|a|b|ra|rb)$' || true; }

down() {
    local pids=() ns p f
    # Whatever still runs in the lab's namespaces (servers, browsers, tools
    # of a test that died) is the lab's own.
    for ns in $(lab_namespaces); do pids+=($(ip netns pids "$ns" 2>/dev/null || true)); done
    for h in "${PLAYERS[@]}"; do
        # The shell that started wirefilter wrote its pid; it and its
        # children (sleep, wirefilter) are ended by pid.
        f=$RUN/wf$h.pid
        if [ -f "$f" ]; then
            p=$(cat "$f")
            pids+=($(pgrep -P "$p" 2>/dev/null || true) "$p")
            rm -f "$f"
        fi
        f=$RUN/vde$h.pid
        if [ -f "$f" ]; then
            pids+=("$(cat "$f")")
            rm -f "$f"
        fi
    done
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for _ in $(seq 30); do
        local alive=0
        for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && alive=1; done
        [ "$alive" = 0 ] && break
        sleep 0.1
    done
    for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
    for ns in $(lab_namespaces); do ip netns del "$ns" 2>/dev/null || true; done
    return 0
}

case "${1:-}" in
    up) shift; up "$@" ;;
    loss) shift; loss "$@" ;;
    cut) shift; cut "$@" ;;
    move) shift; move "$@" ;;
    where) where ;;
    check) shift; check "$@" ;;
    down) down ;;
    *) echo "usage: $0 up [DELAY_MS [JITTER_MS [NAT_A [NAT_B]]]] | loss PERCENT | cut on|off | move a|b ADDRESS | where | check [TOOL]... | down" >&2
       exit 2 ;;
esac
