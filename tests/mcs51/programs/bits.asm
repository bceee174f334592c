; The bit instructions on bits of the bit-addressable RAM and of SFRs (ACC, B, PSW, including
; the carry itself), and reads of the parity bit. (The parity bit is never written: s51 keeps a
; written value until A next changes, where the 8051 recomputes it every cycle.)
	.area CSEG (ABS,CODE)
	.org 0
	mov dptr,#0x0000
	mov 0x20,#0x5A
	mov 0x2F,#0xC3
	mov b,#0x0F
	mov a,#0x96
	.irp bit,0x00,0x01,0x07,0x08,0x3C,0x7F,0x78,0xE0,0xE7,0xF0,0xF7,0xD7,0xD6,0xD5,0xD2,0xD1
	mov c,bit
	acall keep
	cpl bit
	anl c,bit
	acall keep
	orl c,/bit
	acall keep
	cpl c
	orl c,bit
	acall keep
	anl c,/bit
	acall keep
	cpl c
	mov bit,c
	acall keep
	setb bit
	acall keep
	jb bit,.+5
	acall keep		; skipped when the bit is set
	clr bit
	acall keep
	jnb bit,.+6
	lcall keep		; skipped when the bit is clear
	cpl bit
	jbc bit,.+6
	lcall keep
	jbc bit,.+6
	lcall keep
	setb c
	jbc bit,.+4
	clr c
	acall keep
	mov a,0x20
	xrl a,0x2F
	.endm
	mov a,#0x01
	.irp val,0x01,0x03
	mov a,#val
	mov c,0xD0
	acall keep
	anl c,0xD0
	orl c,/0xD0
	anl c,/0xD0
	orl c,0xD0
	acall keep
	jb 0xD0,.+5
	acall keep
	jnb 0xD0,.+5
	acall keep
	.endm
	clr c
	setb c
	cpl c
	cpl c
	acall keep
	mov psw,#0
done:	sjmp done

keep:	push acc
	movx @dptr,a
	inc dptr
	mov a,psw
	movx @dptr,a
	inc dptr
	mov a,0x20
	movx @dptr,a
	inc dptr
	mov a,b
	movx @dptr,a
	inc dptr
	pop acc
	ret
