; Every addressing form of the data instructions: registers R0-R7 in all four banks, @R0 and
; @R1 (also into the upper 128 bytes, which share addresses with the SFRs), direct addresses
; in RAM and in the SFRs, immediates, and MOVX through DPTR and through @Ri with P2.
	.area CSEG (ABS,CODE)
	.org 0
	mov sp,#0x70
	mov dptr,#0x0000
	mov 0x50,#0x5A
	mov 0x51,#0xA5
	; Bank by bank: each register gets its own value and takes part in every form. (A is
	; cleared before PSW is written: s51 takes the written parity bit until A next changes.)
	clr a
	mov psw,#0x00
	acall regs
	clr a
	mov psw,#0x08
	acall regs
	clr a
	mov psw,#0x10
	acall regs
	clr a
	mov psw,#0x18
	acall regs
	clr a
	mov psw,#0x00
	acall indirect
	acall directs
	acall external
done:	sjmp done

keep:	movx @dptr,a
	inc dptr
	mov a,psw
	movx @dptr,a
	inc dptr
	ret

regs:	mov a,psw		; seeds differ per bank
	add a,#0x11
	.irp reg,r0,r1,r2,r3,r4,r5,r6,r7
	add a,#0x23
	mov reg,a
	.endm
	.irp reg,r0,r1,r2,r3,r4,r5,r6,r7
	add a,reg
	acall keep
	addc a,reg
	acall keep
	subb a,reg
	acall keep
	orl a,reg
	anl a,reg
	xrl a,reg
	acall keep
	mov a,reg
	inc reg
	dec reg
	dec reg
	xch a,reg
	mov 0x52,reg
	mov reg,0x50
	mov reg,#0x3C
	cjne reg,#0x3C,.
	cjne reg,#0x3D,.+3	; falls through either way: CY is kept
	acall keep
	cjne reg,#0x3B,.+3
	acall keep
	mov reg,a
	mov a,0x52
	acall keep
	.endm
	; DJNZ on each register: count down from a small value.
	.irp reg,r0,r1,r2,r3,r4,r5,r6,r7
	mov reg,#3
	clr a
	inc a
	djnz reg,.-1
	acall keep
	.endm
	ret

indirect:
	mov r0,#0x40		; lower RAM
	mov r1,#0xC0		; upper RAM
	acall ind
	mov r0,#0xF0		; the address of B, but in RAM
	mov r1,#0xE0		; the address of ACC, but in RAM
	mov b,#0x77
	acall ind
	mov a,0xF0		; B itself is untouched
	acall keep
	mov r0,#0xFF
	mov r1,#0x80
	acall ind
	ret

ind:	mov @r0,#0x81
	mov @r1,#0x7E
	mov a,#0x19
	add a,@r0
	acall keep
	addc a,@r1
	acall keep
	subb a,@r0
	acall keep
	subb a,@r1
	acall keep
	addc a,@r0
	acall keep
	add a,@r1
	acall keep
	orl a,@r0
	anl a,@r1
	xrl a,@r0
	orl a,@r1
	anl a,@r0
	xrl a,@r1
	acall keep
	inc @r0
	inc @r1
	dec @r0
	dec @r1
	dec @r1
	mov a,@r0
	acall keep
	mov a,@r1
	acall keep
	mov a,#0x96
	xch a,@r0
	acall keep
	xch a,@r1
	acall keep
	mov a,#0x4B
	xchd a,@r0
	acall keep
	xchd a,@r1
	acall keep
	mov 0x53,@r0
	mov 0x54,@r1
	mov @r0,0x51
	mov @r1,0x50
	mov a,#0xE1
	mov @r0,a
	cpl a
	mov @r1,a
	cjne @r0,#0xE1,.
	cjne @r1,#0xE1,1$
1$:	acall keep
	cjne @r0,#0xF0,2$
2$:	acall keep
	ret

directs:
	mov a,#0x3C
	add a,0x50
	acall keep
	addc a,0x51
	acall keep
	subb a,0x50
	acall keep
	subb a,#0x42
	acall keep
	addc a,#0x99
	acall keep
	orl a,0x51
	anl a,0x50
	xrl a,0x51
	acall keep
	orl a,#0x0F
	anl a,#0xF3
	xrl a,#0x5A
	acall keep
	; Into direct addresses: RAM, then SFRs (B, TL0).
	.irp dir,0x55,0xF0,0x8A
	mov dir,#0x21
	orl dir,a
	anl dir,#0xF7
	xrl dir,a
	orl dir,#0x80
	anl dir,a
	xrl dir,#0x11
	inc dir
	dec dir
	dec dir
	mov a,dir
	acall keep
	mov 0x56,dir
	mov dir,0x51
	mov a,#0x13
	xch a,dir
	acall keep
	mov dir,#0x30
	cjne a,dir,.+3
	acall keep
	mov a,#0x30
	cjne a,dir,.+3
	acall keep
	mov dir,a
	.endm
	; PSW as a direct address, its parity bit written to match A.
	mov a,#0x03
	mov psw,#0x18
	mov r7,psw
	inc psw
	orl psw,#0x20
	anl psw,#0xF8
	xrl psw,#0x08
	mov a,psw
	acall keep
	mov a,#0x01
	xch a,psw
	acall keep
	clr a
	mov psw,a
	; DJNZ on direct addresses (not PSW: its parity bit follows A, so it might never reach 0).
	.irp dir,0x55,0xF0,0x8A
	mov dir,#3
	djnz dir,.
	mov a,dir
	acall keep
	.endm
	mov a,#0x70
	cjne a,#0x71,2$
2$:	acall keep
	cjne a,#0x6F,3$
3$:	acall keep
	mov a,#0x70
	cjne a,#0x70,.
	mov 0x57,0x57
	mov 0x58,0x50
	inc a
	dec a
	dec a
	clr a
	cpl a
	acall keep
	swap a
	mov a,#0x1E
	swap a
	acall keep
	ret

external:
	mov a,#0xA7
	mov dptr,#0x1FF0
	movx @dptr,a
	inc dptr
	mov p2,#0x1F
	mov r0,#0xF8
	mov r1,#0xF0
	movx a,@r1		; reads what went to 0x1FF0
	inc a
	movx @r0,a
	movx a,@r0
	inc a
	movx @r1,a
	mov r1,#0xF1
	movx @r1,a
	mov dptr,#0x1FF8
	movx a,@dptr
	mov dptr,#0xFFFF	; INC DPTR wraps
	inc dptr
	mov r2,dpl
	mov r3,dph
	mov dptr,#0x12FF	; and carries into DPH
	inc dptr
	mov r4,dpl
	mov r5,dph
	mov dptr,#0x1800
	acall keep
	ret
