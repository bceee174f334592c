; ADD, ADDC and SUBB over a table of values with both carries in, each result and PSW kept in
; external data; ORL, ANL and XRL over the same table; the rotations of each value.
	.area CSEG (ABS,CODE)
	.org 0
	mov sp,#0x60
	mov dptr,#values	; the table into internal RAM 0x30-0x3F
	mov r0,#0x30
	mov r7,#16
copy:	clr a
	movc a,@a+dptr
	mov @r0,a
	inc dptr
	inc r0
	djnz r7,copy
	mov dptr,#0x0000
	mov r0,#0x30
loopi:	mov r1,#0x30
loopj:	mov r2,#0
loopc:	mov a,r2		; carry in from r2
	rrc a
	mov a,@r0
	add a,@r1
	acall keep
	mov a,r2
	rrc a
	mov a,@r0
	addc a,@r1
	acall keep
	mov a,r2
	rrc a
	mov a,@r0
	subb a,@r1
	acall keep
	inc r2
	cjne r2,#2,loopc
	mov a,@r0
	orl a,@r1
	movx @dptr,a
	inc dptr
	mov a,@r0
	anl a,@r1
	movx @dptr,a
	inc dptr
	mov a,@r0
	xrl a,@r1
	movx @dptr,a
	inc dptr
	inc r1
	cjne r1,#0x40,loopj
	mov a,@r0		; the rotations, with carry in from the value's bit 3
	mov c,acc.3
	rr a
	acall keep
	rrc a
	acall keep
	rl a
	acall keep
	rlc a
	acall keep
	inc r0
	cjne r0,#0x40,loopi
done:	sjmp done

keep:	movx @dptr,a		; A and PSW
	inc dptr
	mov a,psw
	movx @dptr,a
	inc dptr
	ret

values:	.db 0x00,0x01,0x07,0x08,0x0F,0x10,0x3F,0x40,0x7F,0x80,0x81,0x99,0xC0,0xF0,0xFE,0xFF
