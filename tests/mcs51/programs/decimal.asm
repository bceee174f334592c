; DA A for every value of A with every combination of CY and AC, then decimal addition the way
; programs use it: ADD or ADDC of packed BCD followed by DA.
	.area CSEG (ABS,CODE)
	.org 0
	mov dptr,#0x0000
	mov r3,#0		; flags: 0x00, 0x40, 0x80, 0xC0
flags:	mov r2,#0
value:	mov psw,r3
	mov a,r2
	da a
	acall keep
	djnz r2,value
	mov a,r3
	add a,#0x40
	mov r3,a
	jnz flags
	; BCD sums with carry in: 00..99 + 00..99 in steps of 7 and 13.
	mov r4,#0x00
sumi:	mov r5,#0x00
sumj:	clr c
	mov a,r4
	add a,r5
	da a
	acall keep
	setb c
	mov a,r4
	addc a,r5
	da a
	acall keep
	mov a,r5
	add a,#0x13
	da a
	mov r5,a
	jnc sumj
	mov a,r4
	add a,#0x07
	da a
	mov r4,a
	jnc sumi
done:	sjmp done

keep:	movx @dptr,a
	inc dptr
	mov a,psw
	movx @dptr,a
	inc dptr
	ret
